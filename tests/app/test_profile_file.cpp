// Profile (INI) files: lookup rules, the layout a write leaves, encodings, line endings and
// refused writes, all on real files in a temporary folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <vector>

#include "app/ProfileFile.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace qv;

namespace {

const QString kSection = QStringLiteral("zenvo_vaviz");

QByteArray Bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return file.readAll();
}

void Put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      << file.errorString().toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

const QFile::Permissions kReadOnly = QFile::ReadOwner | QFile::ReadUser;
const QFile::Permissions kReadWrite = kReadOnly | QFile::WriteOwner | QFile::WriteUser;
const QFile::Permissions kFolder = kReadWrite | QFile::ExeOwner | QFile::ExeUser;

// Whether a cleared write permission stops this user; it does not stop root.
bool PermissionsBind(const QString& folder) {
  const QString probe = folder + QStringLiteral("/probe");
  {
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly)) return false;
  }
  QFile::setPermissions(probe, kReadOnly);
  QFile file(probe);
  const bool refused = !file.open(QIODevice::WriteOnly | QIODevice::Append);
  file.close();
  QFile::setPermissions(probe, kReadWrite);
  QFile::remove(probe);
  return refused;
}

class ProfileFileTest : public ::testing::Test {
 protected:
  QString Path(const QString& name = QStringLiteral("VO_vaviz.INI")) const {
    return dir.filePath(name);
  }
  QTemporaryDir dir;
};

// ---- Reading -------------------------------------------------------------------------------

struct ReadCase {
  const char* what;
  const char* file;  // nullptr: no file
  const char* key;
  const char* expected;
};

TEST_F(ProfileFileTest, ReadsAKeyOnlyInsideItsSectionWithWindowsRules) {
  const ReadCase cases[] = {
      {"no file", nullptr, "E2", "default"},
      {"no section", "[other]\r\nE2=5\r\n", "E2", "default"},
      {"no key", "[zenvo_vaviz]\r\nCOM=COM3\r\n", "E2", "default"},
      {"names ignore case", "[ZENVO_Vaviz]\r\ne2=7\r\n", "E2", "7"},
      {"blanks around key and value", "[zenvo_vaviz]\n  E2 \t=  12 34 56 \n", "E2", "12 34 56"},
      {"header with blanks", "  [ zenvo_vaviz ]  \nE2=3\n", "E2", "3"},
      {"double quotes dropped", "[zenvo_vaviz]\nE2=\"  a b  \"\n", "E2", "  a b  "},
      {"single quotes dropped", "[zenvo_vaviz]\nE2='x'\n", "E2", "x"},
      {"unpaired quote kept", "[zenvo_vaviz]\nE2=\"abc\n", "E2", "\"abc"},
      {"lone quote kept", "[zenvo_vaviz]\nE2=\"\n", "E2", "\""},
      {"first duplicate wins", "[zenvo_vaviz]\nE2=1\ne2=2\n", "E2", "1"},
      {"key of the next section", "[zenvo_vaviz]\nCOM=1\n[other]\nE2=9\n", "E2", "default"},
      {"key before any section", "E2=9\n[zenvo_vaviz]\nCOM=1\n", "E2", "default"},
      {"each section its own key", "[other]\nE2=1\n[zenvo_vaviz]\nE2=2\n[third]\nE2=3\n", "E2",
       "2"},
      {"later section of the same name", "[zenvo_vaviz]\nCOM=1\n[other]\n[zenvo_vaviz]\nE2=4\n",
       "E2", "4"},
      {"value holds = and ;", "[zenvo_vaviz]\nE2=a=b;c ; d\n", "E2", "a=b;c ; d"},
      {"empty value is not the default", "[zenvo_vaviz]\nkey33=\n", "key33", ""},
      {"comment is no key", "[zenvo_vaviz]\n;E2=5\n", "E2", "default"},
      {"line without = is no key", "[zenvo_vaviz]\nE2\n", "E2", "default"},
      {"no key asked", "[zenvo_vaviz]\n=5\n", "", "default"},
      {"CRLF stays out of the value", "[zenvo_vaviz]\r\nE2=5\r\nCOM=1\r\n", "E2", "5"},
      {"last line without ending", "[zenvo_vaviz]\nE2=5", "E2", "5"},
      {"UTF-8 text", "[zenvo_vaviz]\ntrigger1=\xE5\x90\xA6\n", "trigger1", "\xE5\x90\xA6"},
      {"UTF-8 BOM before the header", "\xEF\xBB\xBF[zenvo_vaviz]\r\nE2=5\r\n", "E2", "5"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(Path());
    if (c.file) Put(Path(), c.file);
    EXPECT_EQ(ReadProfileString(Path(), kSection, c.key, QStringLiteral("default")),
              QString::fromUtf8(c.expected));
  }
}

TEST_F(ProfileFileTest, ReadsIntegersInDecimalOrHexAndDefaultsOnAnythingElse) {
  const struct {
    const char* value;  // nullptr: no key
    int expected;
  } cases[] = {
      {"42", 42},
      {"-1", -1},
      {"+7", 7},
      {"007", 7},
      {" 12 ", 12},
      {"\"5\"", 5},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$ff", 255},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0x7FFFFFFF", 2147483647},
      {"2147483648", 77},
      {"0x80000000", 77},
      {"99999999999999999999", 77},
      {"", 77},
      {"abc", 77},
      {"12abc", 77},
      {"1 2", 77},
      {"1.5", 77},
      {"-", 77},
      {"0x", 77},
      {"$", 77},
      {"-0x10", 77},
      {"0x1G", 77},
      {"\xEF\xBC\x91", 77},  // a full-width digit one
      {nullptr, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "no key");
    Put(Path(), QByteArray("[zenvo_vaviz]\r\n") +
                    (c.value ? QByteArray("BPS=") + c.value + "\r\n" : QByteArray()));
    EXPECT_EQ(ReadProfileInt(Path(), kSection, "BPS", 77), c.expected);
  }
}

TEST_F(ProfileFileTest, ReadsBooleansAsIntegers) {
  const struct {
    const char* value;
    bool whenDefaultFalse;
    bool whenDefaultTrue;
  } cases[] = {
      {"1", true, true},  {"0", false, false},   {"2", true, true},
      {"-1", true, true}, {"0x0", false, false}, {"$10", true, true},
      {"", false, true},  {"true", false, true}, {"yes", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Put(Path(), QByteArray("[zenvo_vaviz]\nQX=") + c.value + "\n");
    EXPECT_EQ(ReadProfileBool(Path(), kSection, "QX", false), c.whenDefaultFalse);
    EXPECT_EQ(ReadProfileBool(Path(), kSection, "QX", true), c.whenDefaultTrue);
  }
  EXPECT_TRUE(ReadProfileBool(Path(), kSection, "missing", true));
  EXPECT_FALSE(ReadProfileBool(Path(), kSection, "missing", false));
}

// ---- Writing -------------------------------------------------------------------------------

struct WriteCase {
  const char* what;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(ProfileFileTest, WriteChangesOneLineOrAddsOneAndKeepsTheRest) {
  const WriteCase cases[] = {
      {"new file: header and key, CRLF", nullptr, "zenvo_vaviz", "E2", "1",
       "[zenvo_vaviz]\r\nE2=1\r\n"},
      {"empty file", "", "zenvo_vaviz", "E2", "1", "[zenvo_vaviz]\r\nE2=1\r\n"},
      {"names given with blanks", nullptr, " zenvo_vaviz ", " E2 ", "1",
       "[zenvo_vaviz]\r\nE2=1\r\n"},
      {"update keeps place, spelling and LF", "[zenvo_vaviz]\nCom = COM1\nE2=1\n", "zenvo_vaviz",
       "COM", "COM3 (used)", "[zenvo_vaviz]\nCom=COM3 (used)\nE2=1\n"},
      {"new key before the blank lines that end the section",
       "; settings\r\n[zenvo_vaviz]\r\nE2=1\r\n\r\n\r\n[other]\r\nx=1\r\n", "zenvo_vaviz", "TYPE",
       "0", "; settings\r\n[zenvo_vaviz]\r\nE2=1\r\nTYPE=0\r\n\r\n\r\n[other]\r\nx=1\r\n"},
      {"new key after the last key, before a comment", "[zenvo_vaviz]\nE2=1\n; note\n",
       "zenvo_vaviz", "TYPE", "0", "[zenvo_vaviz]\nE2=1\nTYPE=0\n; note\n"},
      {"section without keys", "[zenvo_vaviz]\n\n[other]\nx=1\n", "zenvo_vaviz", "TYPE", "0",
       "[zenvo_vaviz]\nTYPE=0\n\n[other]\nx=1\n"},
      {"section header in other case", "[ZENVO_VAVIZ]\nE2=1\n", "zenvo_vaviz", "TYPE", "0",
       "[ZENVO_VAVIZ]\nE2=1\nTYPE=0\n"},
      {"new section at the end, last line ended first", "[other]\nx=1", "zenvo_vaviz", "TYPE", "0",
       "[other]\nx=1\n[zenvo_vaviz]\nTYPE=0\n"},
      {"header without line ending, CRLF by default", "[zenvo_vaviz]", "zenvo_vaviz", "E2", "1",
       "[zenvo_vaviz]\r\nE2=1\r\n"},
      {"same key in another section untouched", "[other]\nTYPE=5\n[zenvo_vaviz]\nE2=1\n",
       "zenvo_vaviz", "TYPE", "0", "[other]\nTYPE=5\n[zenvo_vaviz]\nE2=1\nTYPE=0\n"},
      {"first of duplicates updated", "[zenvo_vaviz]\nE2=1\nE2=2\n", "zenvo_vaviz", "e2", "9",
       "[zenvo_vaviz]\nE2=9\nE2=2\n"},
      {"other lines byte for byte",
       "stray text\n[zenvo_vaviz]\n  indented = 1\t\nnot a key\n  ;E2=comment\n", "zenvo_vaviz",
       "E2", "5", "stray text\n[zenvo_vaviz]\n  indented = 1\t\nE2=5\nnot a key\n  ;E2=comment\n"},
      {"value with =, ; and non-ASCII", nullptr, "zenvo_vaviz", "trigger1", "\xE6\x98\xAF=;x",
       "[zenvo_vaviz]\r\ntrigger1=\xE6\x98\xAF=;x\r\n"},
      {"empty value", "[zenvo_vaviz]\r\nkey33=FF FF FF\r\n", "zenvo_vaviz", "key33", "",
       "[zenvo_vaviz]\r\nkey33=\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(Path());
    if (c.before) Put(Path(), c.before);
    QString error;
    ASSERT_TRUE(WriteProfileString(Path(), c.section, c.key, QString::fromUtf8(c.value), &error))
        << error.toStdString();
    EXPECT_EQ(Bytes(Path()), QByteArray(c.after));
    EXPECT_EQ(ReadProfileString(Path(), c.section, c.key, "default"), QString::fromUtf8(c.value));
  }
}

TEST_F(ProfileFileTest, ValuesAreWrittenAsGivenAndReadTrimmed) {
  // The wireless key window's hex text ends with a blank; reading drops it, as Windows does.
  ASSERT_TRUE(WriteProfileString(Path(), kSection, "key1", "12 34 56 "));
  ASSERT_TRUE(WriteProfileString(Path(), kSection, "vadio1", "\"quoted\""));
  EXPECT_EQ(Bytes(Path()), QByteArray("[zenvo_vaviz]\r\nkey1=12 34 56 \r\nvadio1=\"quoted\"\r\n"));
  EXPECT_EQ(ReadProfileString(Path(), kSection, "key1", ""), "12 34 56");
  EXPECT_EQ(ReadProfileString(Path(), kSection, "vadio1", ""), "quoted");
}

// One key per call in the order the settings are saved: a new file holds them in that order,
// and a second save changes values without moving a line.
TEST_F(ProfileFileTest, SettingsFileRoundTripKeepsKeyOrderAndLayout) {
  struct Entry {
    QString key, value;
  };
  const auto save = [](bool changed) {
    std::vector<Entry> keys = {
        {"E2", changed ? "12" : "1"},
        {"TYPE", "0"},
        {"COM", changed ? "ttyUSB0 (used)" : "COM1"},
        {"BPS", changed ? "-1" : "1"},
        {"ID", "0"},
        {"MODBUS", "0"},
        {"XH", changed ? "4" : "0"},
        {"CY", "0"},
        {"POWER", "0"},
        {"QX", "1"},
        {"CLOSEKEEP", "0"},
        {"wireless", "0"},
        {"TR_D", "0"},
        {"Key_Ctrl_Same", changed ? "0" : "1"},
        {"NOT_Key_Ctrl_Same", changed ? "1" : "0"},
    };
    for (int n = 1; n <= 8; ++n) keys.push_back({QStringLiteral("BoxRoad%1").arg(n), "0"});
    for (int n = 1; n <= 8; ++n)
      keys.push_back({QStringLiteral("NoKey%1").arg(n), changed && n == 3 ? "0" : "1"});
    for (int n = 1; n <= 8; ++n) keys.push_back({QStringLiteral("Stop%1").arg(n), "1"});
    for (int n = 1; n <= 8; ++n) keys.push_back({QStringLiteral("OPEN_STOP%1").arg(n), "0"});
    for (int n = 1; n <= 32; ++n) {
      keys.push_back({QStringLiteral("keyposition%1").arg(n),
                      changed && n == 5 ? QStringLiteral("17") : QStringLiteral("0")});
      keys.push_back({QStringLiteral("keyvalue%1").arg(n), QString::number(n)});
      keys.push_back({QStringLiteral("trigger%1").arg(n),
                      changed && n % 2 ? QStringLiteral("是") : QStringLiteral("否")});
    }
    return keys;
  };

  // The tool names the file relative to its current folder.
  ASSERT_TRUE(QDir(dir.path()).mkdir("bin"));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.filePath("bin")));
  struct Restore {
    QString path;
    ~Restore() { QDir::setCurrent(path); }
  } restore{before};
  const QString path = QStringLiteral("../VO_vaviz.INI");

  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "second save" : "first save");
    const std::vector<Entry> keys = save(changed);
    QString expected = "[zenvo_vaviz]\r\n";
    for (const Entry& e : keys) {
      QString error;
      ASSERT_TRUE(WriteProfileString(path, kSection, e.key, e.value, &error))
          << e.key.toStdString() << ": " << error.toStdString();
      expected += e.key + "=" + e.value + "\r\n";
    }
    EXPECT_EQ(Bytes(Path()), expected.toUtf8());
    for (const Entry& e : keys)
      EXPECT_EQ(ReadProfileString(path, kSection, e.key, "missing"), e.value)
          << e.key.toStdString();
  }
  EXPECT_EQ(ReadProfileInt(path, kSection, "BPS", 1), -1);
  EXPECT_FALSE(ReadProfileBool(path, kSection, "Key_Ctrl_Same", true));
  EXPECT_FALSE(ReadProfileBool(path, kSection, "NoKey3", true));
  EXPECT_EQ(ReadProfileString(path, kSection, "trigger5", "否"), "是");
}

// ---- Encodings -----------------------------------------------------------------------------

TEST_F(ProfileFileTest, GbkFileReadsAndBecomesUtf8AtTheFirstWrite) {
  // Written on a Chinese Windows system: "设置" in a comment, "否" and "是" as values.
  Put(Path(),
      "; "
      "\xC9\xE8\xD6\xC3\r\n[zenvo_vaviz]\r\nCOM=COM1\r\ntrigger1=\xB7\xF1\r\ntrigger2="
      "\xCA\xC7\r\n");
  EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger1", ""), "否");
  EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger2", ""), "是");

  QString error;
  ASSERT_TRUE(WriteProfileString(Path(), kSection, "trigger3", "否", &error))
      << error.toStdString();
  EXPECT_EQ(Bytes(Path()),
            QStringLiteral("; 设置\r\n[zenvo_vaviz]\r\nCOM=COM1\r\ntrigger1=否\r\ntrigger2=是\r\n"
                           "trigger3=否\r\n")
                .toUtf8());
  EXPECT_EQ(ReadProfileString(Path(), kSection, "COM", ""), "COM1");
  EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger1", ""), "否");
  EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger2", ""), "是");
  EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger3", ""), "否");
}

TEST_F(ProfileFileTest, Utf8ByteOrderMarkIsKept) {
  Put(Path(), "\xEF\xBB\xBF[zenvo_vaviz]\r\ntrigger1=\xE5\x90\xA6\r\n");
  ASSERT_TRUE(WriteProfileString(Path(), kSection, "trigger1", "是"));
  EXPECT_EQ(Bytes(Path()), QByteArray("\xEF\xBB\xBF[zenvo_vaviz]\r\ntrigger1=\xE6\x98\xAF\r\n"));
}

TEST_F(ProfileFileTest, Utf16FileReadsAndBecomesUtf8AtTheFirstWrite) {
  const QString text = QStringLiteral("[zenvo_vaviz]\r\ntrigger1=否\r\n");
  for (const auto encoding : {QStringEncoder::Utf16LE, QStringEncoder::Utf16BE}) {
    SCOPED_TRACE(encoding == QStringEncoder::Utf16LE ? "little endian" : "big endian");
    QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
    Put(Path(), encoder(text));
    EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger1", ""), "否");
    ASSERT_TRUE(WriteProfileString(Path(), kSection, "E2", "1"));
    EXPECT_EQ(Bytes(Path()), (text + "E2=1\r\n").toUtf8());
  }
}

// ---- Refused writes ------------------------------------------------------------------------

TEST_F(ProfileFileTest, RefusedWriteReportsWhyAndChangesNothing) {
  // A path whose folder is a regular file.
  const QString plain = Path("plain");
  Put(plain, "not a folder");
  QString error;
  EXPECT_FALSE(WriteProfileString(plain + "/VO_vaviz.INI", kSection, "E2", "1", &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(WriteProfileString(plain + "/VO_vaviz.INI", kSection, "E2", "1"));  // no *error
  EXPECT_EQ(Bytes(plain), QByteArray("not a folder"));
  EXPECT_EQ(ReadProfileString(plain + "/VO_vaviz.INI", kSection, "E2", "default"), "default");

  // A folder where the file should be.
  ASSERT_TRUE(QDir(dir.path()).mkdir("VO_vaviz.INI"));
  Put(Path("VO_vaviz.INI/inside"), "[zenvo_vaviz]\r\nE2=5\r\n");
  error.clear();
  EXPECT_FALSE(WriteProfileString(Path(), kSection, "E2", "1", &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(QFileInfo(Path()).isDir());
  EXPECT_EQ(Bytes(Path("VO_vaviz.INI/inside")), QByteArray("[zenvo_vaviz]\r\nE2=5\r\n"));
  EXPECT_EQ(ReadProfileString(Path(), kSection, "E2", "default"), "default");
}

TEST_F(ProfileFileTest, NameOrValueThatWouldBreakTheLayoutIsRefused) {
  const QByteArray old = "[zenvo_vaviz]\r\nE2=1\r\n";
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"zenvo_vaviz", "a=b", "1"},
      {"zenvo_vaviz", "E2\nE3", "1"},
      {"zenvo_vaviz", "", "1"},
      {"zenvo_vaviz", "  ", "1"},
      {"zenvo_vaviz", "[other]", "1"},
      {"zenvo_vaviz", ";E2", "1"},
      {"a]b", "E2", "1"},
      {"", "E2", "1"},
      {"zen\r\nvo", "E2", "1"},
      {"zenvo_vaviz", "E2", "1\r\n[other]\r\nx=2"},
      {"zenvo_vaviz", "E2", "1\r"},
  };
  Put(Path(), old);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << " / " << c.key << " / " << c.value);
    QString error;
    EXPECT_FALSE(WriteProfileString(Path(), c.section, c.key, c.value, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Bytes(Path()), old);
  }
}

TEST_F(ProfileFileTest, ReadOnlyFileOrFolderRefusesAndKeepsTheOldFile) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
  const QString folder = dir.filePath("ro");
  if (!PermissionsBind(folder)) GTEST_SKIP() << "permissions do not bind this user (root)";
  const QString path = folder + "/VO_vaviz.INI";
  const QByteArray old = "[zenvo_vaviz]\r\nE2=1\r\ntrigger1=\xE5\x90\xA6\r\n";
  QString error;

  // Read-only file in a writable folder.
  Put(path, old);
  QFile::setPermissions(path, kReadOnly);
  EXPECT_FALSE(WriteProfileString(path, kSection, "E2", "2", &error));
  EXPECT_FALSE(error.isEmpty());
  QFile::setPermissions(path, kReadWrite);
  EXPECT_EQ(Bytes(path), old);

#ifndef Q_OS_WIN  // permission bits make neither an unreadable file nor a read-only folder there
  // A file that cannot be read is not replaced by one holding only the new key.
  QFile::setPermissions(path, QFile::WriteOwner | QFile::WriteUser);
  error.clear();
  EXPECT_FALSE(WriteProfileString(path, kSection, "TYPE", "0", &error));
  EXPECT_FALSE(error.isEmpty());
  QFile::setPermissions(path, kReadWrite);
  EXPECT_EQ(Bytes(path), old);

  // Read-only folder: no new file.
  QFile::remove(path);
  QFile::setPermissions(folder, kReadOnly | QFile::ExeOwner | QFile::ExeUser);
  error.clear();
  EXPECT_FALSE(WriteProfileString(path, kSection, "E2", "2", &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path));
  QFile::setPermissions(folder, kFolder);
#endif
}

TEST_F(ProfileFileTest, WritableFileInReadOnlyFolderIsUpdatedInPlace) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
  const QString folder = dir.filePath("ro");
  const QString path = folder + "/VO_vaviz.INI";
  Put(path, "; kept\n[zenvo_vaviz]\nE2=1\n");
  QFile::setPermissions(folder, kReadOnly | QFile::ExeOwner | QFile::ExeUser);
  QString error;
  const bool written = WriteProfileString(path, kSection, "E2", "2", &error);
  const bool appended = WriteProfileString(path, kSection, "TYPE", "3", &error);
  QFile::setPermissions(folder, kFolder);
  ASSERT_TRUE(written && appended) << error.toStdString();
  EXPECT_EQ(Bytes(path), QByteArray("; kept\n[zenvo_vaviz]\nE2=2\nTYPE=3\n"));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"VO_vaviz.INI"});
}

}  // namespace
