// Profile (INI) files: lookup rules, the layout a write leaves, encodings, line endings,
// refused writes and failed saves, all on real files in a temporary folder (a small filesystem
// of its own for the full disk).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <vector>

#include "app/ProfileFile.h"
#include "app/SettingsKeys.h"
#include "config/KeyTable.h"

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/support/FileFaults.h"
#endif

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

  // The first save writes every key with one call, as the window saves; the second one key
  // per call: the same layout either way.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "second save" : "first save");
    const std::vector<Entry> keys = save(changed);
    QString expected = "[zenvo_vaviz]\r\n";
    ProfileValues all;
    for (const Entry& e : keys) {
      if (changed) {
        QString error;
        ASSERT_TRUE(WriteProfileString(path, kSection, e.key, e.value, &error))
            << e.key.toStdString() << ": " << error.toStdString();
      }
      all.emplace_back(e.key, e.value);
      expected += e.key + "=" + e.value + "\r\n";
    }
    if (!changed) {
      QString error;
      ASSERT_TRUE(WriteProfileStrings(path, kSection, all, &error)) << error.toStdString();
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

// A file goes back in the encoding it came in, so that the program that reads it in its own
// code page still finds "是" and "否".
TEST_F(ProfileFileTest, AFileIsWrittenBackInTheEncodingItWasReadIn) {
  const QString before = QStringLiteral("; 设置\r\n[zenvo_vaviz]\r\nCOM=COM1\r\ntrigger1=否\r\n");
  const QString after =
      QStringLiteral("; 设置\r\n[zenvo_vaviz]\r\nCOM=COM1\r\ntrigger1=是\r\ntrigger2=否\r\n");
  const auto encoded = [](QStringEncoder::Encoding e, const QString& text) {
    QStringEncoder encoder(e, QStringEncoder::Flag::WriteBom);
    return QByteArray(encoder(text));
  };
  const struct {
    const char* what;
    QByteArray before, after;
  } cases[] = {
      // As a Chinese Windows system writes it: "设置" C9E8 D6C3, "否" B7F1, "是" CAC7.
      {"GBK", "; \xC9\xE8\xD6\xC3\r\n[zenvo_vaviz]\r\nCOM=COM1\r\ntrigger1=\xB7\xF1\r\n",
       "; "
       "\xC9\xE8\xD6\xC3\r\n[zenvo_vaviz]\r\nCOM=COM1\r\ntrigger1=\xCA\xC7\r\ntrigger2="
       "\xB7\xF1\r\n"},
      {"UTF-16, little endian", encoded(QStringEncoder::Utf16LE, before),
       encoded(QStringEncoder::Utf16LE, after)},
      {"UTF-16, big endian", encoded(QStringEncoder::Utf16BE, before),
       encoded(QStringEncoder::Utf16BE, after)},
      {"UTF-8 with its byte order mark", "\xEF\xBB\xBF" + before.toUtf8(),
       "\xEF\xBB\xBF" + after.toUtf8()},
      {"UTF-8", before.toUtf8(), after.toUtf8()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(Path(), c.before);
    EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger1", ""), "否");
    QString error;
    ASSERT_TRUE(
        WriteProfileStrings(Path(), kSection, {{"trigger1", "是"}, {"trigger2", "否"}}, &error))
        << error.toStdString();
    EXPECT_EQ(Bytes(Path()), c.after);
    EXPECT_EQ(ReadProfileString(Path(), kSection, "trigger1", ""), "是");
  }

  // A character the code page has no place for is refused, not written as "?".
  Put(Path(), cases[0].before);
  QString error;
  EXPECT_FALSE(WriteProfileString(Path(), kSection, "COM", "COM1 🙂", &error));
  EXPECT_TRUE(error.contains("GBK") && error.contains("🙂") &&
              error.endsWith("The file is unchanged."))
      << error.toStdString();
  EXPECT_EQ(Bytes(Path()), cases[0].before);
}

TEST_F(ProfileFileTest, Utf8ByteOrderMarkIsKept) {
  Put(Path(), "\xEF\xBB\xBF[zenvo_vaviz]\r\ntrigger1=\xE5\x90\xA6\r\n");
  ASSERT_TRUE(WriteProfileString(Path(), kSection, "trigger1", "是"));
  EXPECT_EQ(Bytes(Path()), QByteArray("\xEF\xBB\xBF[zenvo_vaviz]\r\ntrigger1=\xE6\x98\xAF\r\n"));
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

#ifdef Q_OS_LINUX  // other users, FIFOs, size limits and mounts, in child processes

// A station's file in a folder that takes no new file (the installed case): written in place.
TEST_F(ProfileFileTest, WritableFileInReadOnlyFolderIsUpdatedInPlace) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
  const QString folder = dir.filePath("ro");
  const QString path = folder + "/VO_vaviz.INI";
  Put(path, "; kept\n[zenvo_vaviz]\nE2=1\n");
  QFile::setPermissions(dir.path(), kFolder | QFile::ReadOther | QFile::ExeOther);
  QFile::setPermissions(path, kReadWrite | QFile::ReadOther | QFile::WriteOther);
  QFile::setPermissions(
      folder, kReadOnly | QFile::ExeOwner | QFile::ExeUser | QFile::ReadOther | QFile::ExeOther);
  const std::string result = qvtest::InChild([&]() -> std::string {
    if (const std::string e = qvtest::BecomeUnprivileged(); !e.empty()) return e;
    QString error;
    if (!WriteProfileString(path, kSection, "E2", "2", &error) ||
        !WriteProfileString(path, kSection, "TYPE", "3", &error))
      return error.toStdString();
    return {};
  });
  QFile::setPermissions(folder, kFolder);
  EXPECT_EQ(result, "");
  EXPECT_EQ(Bytes(path), QByteArray("; kept\n[zenvo_vaviz]\nE2=2\nTYPE=3\n"));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"VO_vaviz.INI"});
}

// The file that replaces the old one keeps its permissions, and its owner where root saves it.
TEST_F(ProfileFileTest, ASaveKeepsTheFilesPermissionsAndOwner) {
  const QString path = Path();
  Put(path, "[zenvo_vaviz]\r\nE2=1\r\n");
  ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
  }
  QString error;
  ASSERT_TRUE(WriteProfileStrings(path, kSection, {{"E2", "2"}, {"TYPE", "3"}}, &error))
      << error.toStdString();
  EXPECT_EQ(Bytes(path), QByteArray("[zenvo_vaviz]\r\nE2=2\r\nTYPE=3\r\n"));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// ---- Not regular files ---------------------------------------------------------------------

// A FIFO, a device, a folder or a link to one is neither read nor replaced, and nothing waits on
// it: opening a FIFO for reading waits for a writer for ever.
TEST_F(ProfileFileTest, OnlyRegularFilesAreReadOrWritten) {
  const QString fifo = Path("pipe.INI");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(fifo, Path("link.INI")));
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.INI"));
  qvtest::FifoWatch watch(fifo.toStdString());
  struct Case {
    QString path;
    const char* kind;
  };
  std::vector<Case> cases = {
      {fifo, "a FIFO"},
      {Path("link.INI"), "a FIFO"},
      {Path("folder.INI"), "a folder"},
  };
  // A device of our own (the null device's numbers), where this user may make one: a save that
  // went wrong must not be able to replace the system's /dev/null.
  if (mknod(QFile::encodeName(Path("null.INI")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    cases.push_back({Path("null.INI"), "a device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    QString error;
    EXPECT_EQ(ReadProfileSection(c.path, kSection, &error).String("E2", "default"), "default");
    EXPECT_EQ(error, QStringLiteral("It is %1, not a regular file.").arg(c.kind));
    error.clear();
    EXPECT_FALSE(WriteProfileString(c.path, kSection, "E2", "1", &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("It is %1, not a regular file.").arg(c.kind)))
        << error.toStdString();
    error.clear();
    EXPECT_FALSE(SaveKeyFile(c.path, {}, &error));
    EXPECT_TRUE(error.startsWith("Unable to write to ")) << error.toStdString();
  }
  EXPECT_FALSE(watch.Opened()) << "something opened the FIFO";
  EXPECT_TRUE(QFileInfo(Path("link.INI")).isSymLink());
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(c.path).constData(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.path.toStdString() << " was replaced";
  }
}

// ---- Failed saves --------------------------------------------------------------------------

// The two files saved as the window saves them: the settings file (every key, one write) and a
// key file (64 entries). Each old file holds a comment and a value of its own, in GBK for the
// settings file, as a station's would.
struct SavedFile {
  const char* what;
  QByteArray small;  // an old file that the save makes longer
  QByteArray large;  // one that it makes shorter: a long value is replaced
  std::function<bool(const QString& path, QString* error)> save;
};

std::vector<SavedFile> SavedFiles() {
  const QByteArray settings =
      "; station 3\r\n[zenvo_vaviz]\r\nCOM=ttyUSB0\r\ntrigger1=\xCA\xC7\r\n";
  const QByteArray keys = "; front door\r\n[zenvo_vaviz]\r\nkey1=12 34 56\r\nvadio1=3\r\n";
  const QByteArray longValue(6000, '7');
  return {
      {"settings file", settings, settings + "E2=" + longValue + "\r\n",
       [](const QString& path, QString* error) {
         ProfileValues values;
         for (const QString& key : SettingsKeys())
           values.emplace_back(
               key, key.startsWith("trigger") ? QStringLiteral("否") : QStringLiteral("1"));
         return WriteProfileStrings(path, kSection, values, error);
       }},
      {"key file", keys, keys + "times1=" + longValue + "\r\n",
       [](const QString& path, QString* error) {
         std::vector<KeyRow> rows(64, KeyRow{"AB CD EF", "5", "1"});
         return SaveKeyFile(path, rows, error);
       }},
  };
}

// What a failed save must leave: false, the cause and "unchanged" in the message, the old bytes,
// and no other file in the folder.
std::string FailedAsItShould(const SavedFile& file, const QString& path, const QByteArray& old,
                             const char* cause) {
  const QStringList before = QDir(QFileInfo(path).path())
                                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  QString error;
  if (file.save(path, &error)) return "the save reported success";
  if (!error.contains(QLatin1String(cause)) || !error.endsWith("The file is unchanged."))
    return "message: " + error.toStdString();
  QFile f(path);
  if (QFileInfo(path).isFile() && (!f.open(QIODevice::ReadOnly) || f.readAll() != old))
    return "the old file was changed";
  const QStringList after = QDir(QFileInfo(path).path())
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  if (after != before) return "left behind: " + after.join(' ').toStdString();
  return {};
}

TEST_F(ProfileFileTest, AFailedSaveLeavesTheOldFileByteForByte) {
  // Another user must reach the folder: a child process drops root to find permissions binding.
  QFile::setPermissions(dir.path(),
                        kFolder | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
  enum Setup { Limit, LimitInPlace, ReadOnlyFile, FolderInPlace };
  const struct {
    const char* what;
    Setup setup;
    bool large;
    const char* cause;
  } cases[] = {
      {"a file-size limit", Limit, false, "File too large"},
      {"a file-size limit where the folder takes no new file (the file grows)", LimitInPlace, false,
       "File too large"},
      {"a file-size limit where the folder takes no new file (the file is rewritten)", LimitInPlace,
       true, "File too large"},
      {"a read-only file", ReadOnlyFile, false, "read-only"},
      {"a folder in the file's place", FolderInPlace, false, "It is a folder"},
  };
  for (const SavedFile& file : SavedFiles()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(file.what) + ", " + c.what);
      const QString folder = dir.filePath(QStringLiteral("case"));
      QDir(folder).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString path = folder + "/saved.INI";
      const QByteArray old = c.large ? file.large : file.small;
      if (c.setup == FolderInPlace) {
        ASSERT_TRUE(QDir().mkpath(path));
        Put(path + "/inside", old);
      } else {
        Put(path, old);
      }
      QFile::setPermissions(path, c.setup == ReadOnlyFile
                                      ? kReadOnly | QFile::ReadOther
                                      : kReadWrite | QFile::ReadOther | QFile::WriteOther);
      QFile::Permissions folderMode = kFolder | QFile::ReadOther | QFile::ExeOther;
      if (c.setup != LimitInPlace)
        folderMode |= QFile::WriteOther;
      else
        folderMode &= ~(QFile::WriteOwner | QFile::WriteUser);
      QFile::setPermissions(folder, folderMode);

      const std::string result = qvtest::InChild([&]() -> std::string {
        if (c.setup == LimitInPlace || c.setup == ReadOnlyFile)
          if (const std::string e = qvtest::BecomeUnprivileged(); !e.empty()) return e;
        if (c.setup == Limit || c.setup == LimitInPlace) qvtest::LimitFileSize(1024);
        return FailedAsItShould(file, path, old, c.cause);
      });
      QFile::setPermissions(folder, kFolder);
      EXPECT_EQ(result, "");
      if (c.setup == FolderInPlace) {
        EXPECT_TRUE(QFileInfo(path).isDir());
        EXPECT_EQ(Bytes(path + "/inside"), old);
      } else {
        EXPECT_EQ(Bytes(path), old);
      }
    }
  }
}

TEST_F(ProfileFileTest, AFailedSaveOnAFullDiskLeavesTheOldFileByteForByte) {
  const QString folder = dir.filePath("small");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const SavedFile& file : SavedFiles()) {
    SCOPED_TRACE(file.what);
    const std::string result = qvtest::InChild([&]() -> std::string {
      if (const std::string e = qvtest::MountSmallTmpfs(folder.toStdString(), "64k"); !e.empty())
        return e;
      const QString path = folder + "/saved.INI";
      {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(file.small) != file.small.size())
          return "cannot write the old file";
      }
      if (!qvtest::FillUp(folder.toStdString())) return "the small disk did not fill up";
      return FailedAsItShould(file, path, file.small, "No space left on device");
    });
    if (qvtest::Skipped(result)) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
  }
}

#endif  // Q_OS_LINUX

}  // namespace
