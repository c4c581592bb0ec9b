// The wireless key table without a window: an entry decoded from the module's reply, the key
// files, and the read of all 64 entries from the simulated module in-process.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "app/ProfileFile.h"
#include "config/KeyTable.h"
#include "config/SetConfiguration.h"
#include "tests/support/FlashImage.h"
#include "tests/support/InProcessModule.h"

#ifdef Q_OS_LINUX
#include "tests/support/FileFaults.h"
#endif

using namespace qv;
using qvtest::InProcessModule;

// Placed in Qt's namespace so gtest finds this PrintTo next to QString and shows a failing QString
// as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace qv {
// For the comparisons below.
inline bool operator==(const KeyRow& a, const KeyRow& b) {
  // Every comparison in these tests checks the code, segment and count texts exactly, so a
  // trailing blank in the code makes two rows differ.
  return a.code == b.code && a.segment == b.segment && a.count == b.count;
}
// Prints {code|segment|count}, which keeps any blank at the end of the code visible when an
// expectation fails.
inline void PrintTo(const KeyRow& r, std::ostream* os) {
  *os << '{' << r.code.toStdString() << '|' << r.segment.toStdString() << '|'
      << r.count.toStdString() << '}';
}
}  // namespace qv

namespace {

// A table with a different code, segment and count in every entry.
std::vector<KeyRow> SampleTable() {
  std::vector<KeyRow> rows;
  for (int n = 1; n <= 64; ++n) {
    // Entry n gets the code bytes n, 0xA0+n and 255-3n: entry 1 is 01 A1 FC and entry 64 is 40 E0
    // 3F.
    const uint8_t code[3] = {static_cast<uint8_t>(n), static_cast<uint8_t>(0xA0 + n),
                             static_cast<uint8_t>(255 - 3 * n)};
    // trimmed() drops the blank after the last byte. Segment is 3n (3 to 192). Count is 255 for
    // entry 1 and n % 7 otherwise, so entry 7 has count 0.
    rows.push_back({QString::fromStdString(HexText(code, 3)).trimmed(), QString::number(n * 3),
                    QString::number(n == 1 ? 255 : n % 7)});
  }
  return rows;
}

// Writes the table into the module as Set does.
void SetTable(InProcessModule& m, const std::vector<KeyRow>& rows, bool wireless = true) {
  // ASSERT_ macros need a void function; a fatal failure returns from this helper only, and the
  // calling test goes on.
  SetInput in;
  in.controls.deviceVersion = 0x18;
  // With wireless false, Set leaves the key entries erased, which AnErasedTableReadsAsFreeEntries
  // relies on.
  in.controls.wireless = wireless;
  in.keys = rows;
  const SetFrames frames = BuildSetFrames(in);
  ASSERT_TRUE(frames.problem.isEmpty()) << frames.problem.toStdString();
  ASSERT_EQ(RunSet(m.session, frames).outcome, SetResult::Outcome::Done);
}

// Records each sink call in arrival order, then runs `also` with the row number, so a test can act
// on the module in the middle of a read.
struct Collected {
  std::vector<int> order;
  std::vector<KeyRow> rows;
  std::function<void(int)> also;
  std::function<void(int, const KeyRow&)> Sink() {
    // The lambda captures this, so the Collected must outlive the read it is given to.
    return [this](int row, const KeyRow& k) {
      order.push_back(row);
      rows.push_back(k);
      if (also) also(row);
    };
  }
};

// A never-written entry: each code byte is FF followed by a blank, and segment and count are both
// 255.
const KeyRow kErased = {"FF FF FF ", "255", "255"};

}  // namespace

TEST(KeyTable, DecodeKeyRowReply) {
  struct Case {
    uint8_t five[5];
    KeyRow want;
  };
  // Each case gives the five reply bytes: three code bytes, then segment and count, each shown as
  // a decimal number.
  const Case cases[] = {
      // The module keeps the code last byte first: it reads back in the order it was typed.
      {{0x56, 0x34, 0x12, 3, 255}, {"12 34 56 ", "3", "255"}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kErased},
      {{0x00, 0x00, 0x00, 0, 0}, {"00 00 00 ", "0", "0"}},
      {{0x0F, 0xA0, 0x0B, 128, 1}, {"0B A0 0F ", "128", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.code.toStdString());
    EXPECT_EQ(DecodeKeyRowReply(c.five), c.want);
  }
}

TEST(KeyTable, ATableWrittenBySetReadsBackUnchanged) {
  InProcessModule m;
  m.FillFlash();
  std::vector<KeyRow> table = SampleTable();
  // Empty cells: Set writes the erased value, and that is what comes back.
  for (int n = 60; n <= 64; ++n) table[n - 1] = KeyRow();
  table[40].segment.clear();
  SetTable(m, table);
  // Starts on the configuration target, so the check below proves that ReadKeyTable switched it.
  m.session.ReadTarget = ReadTargetConfig;

  Collected got;
  const KeyTableRead read = ReadKeyTable(m.session, got.Sink());
  EXPECT_TRUE(read.Complete());
  EXPECT_EQ(read.rows, 64);
  EXPECT_TRUE(read.message.isEmpty()) << read.message.toStdString();
  EXPECT_EQ(m.session.ReadTarget, ReadTargetKeyTable);
  ASSERT_EQ(got.rows.size(), 64u);
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    // Rows reach the sink in order and are numbered from 1.
    EXPECT_EQ(got.order[n - 1], n);
    KeyRow want = table[n - 1];
    // A fully empty row reads back with all three fields erased, not as empty text.
    if (n >= 60) {
      want = kErased;
    } else {
      want.code += ' ';  // HexText ends each byte with a blank
      // An empty segment was written as the erased byte and reads back as "255".
      if (want.segment.isEmpty()) want.segment = "255";
    }
    EXPECT_EQ(got.rows[n - 1], want);
  }
  // One memory read per entry, at the entry's slot, and nothing else.
  const std::vector<qvtest::SentFrame> sent = qvtest::ParseSent(m.port.Sent());
  ASSERT_GE(sent.size(), 64u);
  for (int n = 1; n <= 64; ++n) {
    // The last 64 frames sent are the reads; the frames before them belong to Set. Entry n is read
    // at 0x100 + 8(n-1), so entry 1 is at 0x100 and entry 64 at 0x2F8.
    const qvtest::SentFrame& f = sent[sent.size() - 64 + (n - 1)];
    EXPECT_EQ(f.raw, BuildMemoryRead(0x000100 + 8 * (n - 1))) << n;
  }
}

TEST(KeyTable, AnErasedTableReadsAsFreeEntries) {
  InProcessModule m;
  m.FillFlash();
  SetTable(m, SampleTable(), /*wireless=*/false);  // the sector is erased, the table not written
  Collected got;
  EXPECT_TRUE(ReadKeyTable(m.session, got.Sink()).Complete());
  ASSERT_EQ(got.rows.size(), 64u);
  for (const KeyRow& r : got.rows) EXPECT_EQ(r, kErased);
}

TEST(KeyTable, TheReadTakesAboutTheLineTimeNotOnePollTickPerEntry) {
  InProcessModule m;
  SetTable(m, SampleTable());
  const uint32_t t0 = m.clock.Now();
  // A null sink is allowed; only the summary is checked.
  EXPECT_TRUE(ReadKeyTable(m.session, nullptr).Complete());
  const uint32_t took = m.clock.Now() - t0;
  // 64 × 26 bytes at 115200 baud is about 145 ms of line; 64 poll ticks would be 6.4 s.
  EXPECT_LT(took, 2000u);
  // Stores the measured virtual time in the test report.
  RecordProperty("virtual_ms", static_cast<int>(took));
}

TEST(KeyTable, OtherRepliesDuringTheReadGoToTheirListeners) {
  InProcessModule m;
  SetTable(m, SampleTable());
  std::vector<std::string> codes;
  QObject::connect(&m.session, &Session::remoteKey, [&](uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t k[3] = {a, b, c};
    codes.push_back(HexText(k, 3));
  });
  Collected got;
  got.also = [&m](int row) {
    // After entry 20, a remote-key reply is injected; after entry 40, another reply arrives.
    // Neither may be taken for a key entry.
    if (row == 20) m.Remote(0x12, 0x34, 0x56);
    if (row == 40) m.Key(3);
  };
  const KeyTableRead read = ReadKeyTable(m.session, got.Sink());
  EXPECT_TRUE(read.Complete()) << read.message.toStdString();
  EXPECT_EQ(codes, std::vector<std::string>{"12 34 56 "});
  // got.rows[20] is entry 21, whose segment is 21 × 3 = 63, so the entry right after the injected
  // reply still decoded correctly.
  EXPECT_EQ(got.rows[20].segment, "63");
}

TEST(KeyTable, AModuleThatStopsAnsweringEndsTheReadWithAMessage) {
  struct Case {
    // Rows start at 1, so for case 0 `also` never fires and the unplug happens before the read.
    int unplugAfter;  // 0: before the read
    const char* message;
  };
  const Case cases[] = {
      {0, "The module did not answer for key entry 1; no entry was read."},
      {1, "The module did not answer for key entry 2; the read stopped after 1 entry."},
      {11, "The module did not answer for key entry 12; the read stopped after 11 entries."},
      {63, "The module did not answer for key entry 64; the read stopped after 63 entries."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unplugAfter);
    InProcessModule m;
    SetTable(m, SampleTable());
    if (c.unplugAfter == 0) m.module.Unplug();
    Collected got;
    got.also = [&](int row) {
      if (row == c.unplugAfter) m.module.Unplug();
    };
    const uint32_t t0 = m.clock.Now();
    // The third argument is the wait per entry in ms.
    const KeyTableRead read = ReadKeyTable(m.session, got.Sink(), 250);
    const uint32_t took = m.clock.Now() - t0;
    EXPECT_FALSE(read.Complete());
    // A silent module is not a stop: stopped stays false, and rows counts the entries delivered
    // before the silence.
    EXPECT_FALSE(read.stopped);
    EXPECT_EQ(read.rows, c.unplugAfter);
    EXPECT_EQ(got.rows.size(), static_cast<size_t>(c.unplugAfter));
    EXPECT_EQ(read.message, c.message);
    // It waited for the silent entry, and not much longer.
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 250u + 2000u);
  }
}

TEST(KeyTable, AClosedPortOrAStopEndsTheReadAtOnce) {
  {
    SCOPED_TRACE("closed port");
    InProcessModule m;
    // With the port closed, the first request fails to send, so the read ends without waiting and
    // the message carries the send error.
    m.session.Close();
    const uint32_t t0 = m.clock.Now();
    const KeyTableRead read = ReadKeyTable(m.session, nullptr);
    EXPECT_EQ(read.rows, 0);
    EXPECT_FALSE(read.stopped);
    EXPECT_EQ(read.message,
              "Key entry 1 could not be asked for (not sent: the port is closed); no entry was "
              "read.");
    EXPECT_LT(m.clock.Now() - t0, 10u);
  }
  {
    SCOPED_TRACE("stop asked");
    InProcessModule m;
    SetTable(m, SampleTable());
    int seen = 0;
    // The stop predicate turns true once entry 5 is seen, and no sixth entry is read, so the stop
    // is checked before each next entry is asked for.
    const KeyTableRead read = ReadKeyTable(
        m.session, [&](int row, const KeyRow&) { seen = row; }, kKeyEntryTimeoutMs,
        [&] { return seen >= 5; });
    EXPECT_TRUE(read.stopped);
    EXPECT_EQ(read.rows, 5);
    EXPECT_EQ(read.message, "The read was stopped after 5 of 64 entries.");
  }
  {
    SCOPED_TRACE("stop while waiting for a silent module");
    InProcessModule m;
    m.module.Unplug();
    const uint32_t t0 = m.clock.Now();
    const KeyTableRead read =
        ReadKeyTable(m.session, nullptr, 60000, [&] { return m.clock.Now() - t0 > 300; });
    EXPECT_TRUE(read.stopped);
    EXPECT_EQ(read.rows, 0);
    EXPECT_LT(m.clock.Now() - t0, 1000u);
  }
}

// ---------------------------------------------------------------- key files

class KeyFiles : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir.path() + "/" + name; }
  // Splits on CRLF only and drops empty lines; an unreadable file gives an empty list.
  QStringList Lines(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  }
  void Write(const QString& path, const QByteArray& bytes) const {
    QFile f(path);
    // ASSERT here returns only from Write, which is why it is a void helper.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Each test gets its own temporary folder, which is removed with the fixture.
  QTemporaryDir dir;
};

TEST_F(KeyFiles, SaveAndLoadRestoreAllEntries) {
  std::vector<KeyRow> table = SampleTable();
  // Non-ASCII code, a non-numeric segment and an empty count are saved and loaded unchanged.
  table[2] = {"遥控 1", "x", ""};  // cell texts go as they are, whatever they hold
  table[63] = KeyRow();
  const QString path = Path("keys.INI");
  QString error;
  ASSERT_TRUE(SaveKeyFile(path, table, &error)) << error.toStdString();
  EXPECT_EQ(LoadKeyFile(path), table);

  // One section, the three keys of each entry in turn.
  const QStringList lines = Lines(path);
  // 193 lines: the section header plus three keys for each of the 64 entries.
  ASSERT_EQ(lines.size(), 1 + 3 * 64);
  EXPECT_EQ(lines[0], "[zenvo_vaviz]");
  for (int n = 1; n <= 64; ++n) {
    EXPECT_TRUE(lines[3 * n - 2].startsWith(QStringLiteral("key%1=").arg(n))) << n;
    EXPECT_TRUE(lines[3 * n - 1].startsWith(QStringLiteral("vadio%1=").arg(n))) << n;
    EXPECT_TRUE(lines[3 * n].startsWith(QStringLiteral("times%1=").arg(n))) << n;
  }
  // The empty table[63] is saved with nothing after the equals sign.
  EXPECT_EQ(lines[3 * 64 - 2], "key64=");

  // A code as the device read shows it loses its last blank: the profile reads values trimmed.
  table[0].code = "12 34 56 ";
  ASSERT_TRUE(SaveKeyFile(path, table, &error));
  EXPECT_EQ(LoadKeyFile(path)[0].code, "12 34 56");
}

TEST_F(KeyFiles, MissingFileSectionOrKeysGiveTheDefaults) {
  // The file defaults differ from kErased: the code has no trailing blank, and segment and count
  // are "0".
  const KeyRow free = {"FF FF FF", "0", "0"};
  Write(Path("other.INI"), "[settings]\r\nkey1=12 34 56\r\n");
  // The section and key names here are in another case and still match. Each missing key takes its
  // own default, so entry 2 gets count "0" and entry 3 gets only times3.
  Write(Path("some.INI"), "[ZENVO_VAVIZ]\r\nKEY2=12 34 56\r\nvadio2=7\r\ntimes3=9\r\n");
  for (const char* name : {"missing.INI", "other.INI"}) {
    SCOPED_TRACE(name);
    const std::vector<KeyRow> rows = LoadKeyFile(Path(name));
    ASSERT_EQ(rows.size(), 64u);
    for (const KeyRow& r : rows) EXPECT_EQ(r, free);
  }
  const std::vector<KeyRow> rows = LoadKeyFile(Path("some.INI"));
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows[0], free);
  EXPECT_EQ(rows[1], (KeyRow{"12 34 56", "7", "0"}));
  EXPECT_EQ(rows[2], (KeyRow{"FF FF FF", "0", "9"}));
}

TEST_F(KeyFiles, TheChosenNameGetsTheExtensionIni) {
  const QString d = dir.path();
  struct Case {
    QString chosen, want;
  };
  // Only the last extension is replaced, a dot in a folder name is not an extension, a relative
  // name stays relative, and an empty name stays empty.
  const Case cases[] = {
      {d + "/keys.txt", d + "/keys.INI"},
      {d + "/keys", d + "/keys.INI"},
      {d + "/keys.ini", d + "/keys.INI"},  // no such file: the name the module's tool used
      {d + "/keys.tar.gz", d + "/keys.tar.INI"},
      {d + "/a.folder/keys", d + "/a.folder/keys.INI"},
      {d + "/keys.", d + "/keys.INI"},
      {"keys.txt", "keys.INI"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyFilePath(c.chosen), c.want) << c.chosen.toStdString();
}

TEST_F(KeyFiles, AnExistingFileWhoseNameDiffersOnlyInCaseIsTheOneMeant) {
  Write(Path("Remote.ini"), "[zenvo_vaviz]\r\nkey1=12 34 56\r\n");
  for (const char* chosen : {"Remote.ini", "Remote.txt", "remote", "REMOTE.INI"}) {
    SCOPED_TRACE(chosen);
    EXPECT_EQ(KeyFilePath(Path(chosen)), Path("Remote.ini"));
  }
  EXPECT_EQ(LoadKeyFile(KeyFilePath(Path("Remote.ini")))[0].code, "12 34 56");
  // The exact name wins where both are there.
  Write(Path("Remote.INI"), "");
  EXPECT_EQ(KeyFilePath(Path("Remote.txt")), Path("Remote.INI"));
}

TEST_F(KeyFiles, SavingIntoAnExistingFileKeepsItsOtherKeys) {
  const QString path = Path("keys.INI");
  Write(path,
        "; remote of the front door\r\n[zenvo_vaviz]\r\nname=front\r\nkey1=AA BB CC\r\n"
        "[other]\r\nkey2=keep\r\n");
  std::vector<KeyRow> table = SampleTable();
  QString error;
  ASSERT_TRUE(SaveKeyFile(path, table, &error)) << error.toStdString();
  const QStringList lines = Lines(path);
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], "; remote of the front door");
  EXPECT_EQ(lines[1], "[zenvo_vaviz]");
  EXPECT_EQ(lines[2], "name=front");
  // The existing key1 line is rewritten where it stood, after the section's other key.
  EXPECT_EQ(lines[3], "key1=" + table[0].code);  // updated where it was
  EXPECT_TRUE(lines.contains("[other]"));
  // The other section and the unknown key in the key section survive, read through the profile
  // reader.
  EXPECT_EQ(ReadProfileString(path, "other", "key2", ""), "keep");
  EXPECT_EQ(ReadProfileString(path, "zenvo_vaviz", "name", ""), "front");
  EXPECT_EQ(LoadKeyFile(path), table);
}

TEST_F(KeyFiles, ARefusedSaveNamesTheFileAndWritesNothing) {
  {
    SCOPED_TRACE("a folder where the file should be");
    const QString path = Path("folder.INI");
    // A folder with the target name makes the save fail with a message naming the path.
    ASSERT_TRUE(QDir().mkpath(path));
    QString error;
    EXPECT_FALSE(SaveKeyFile(path, SampleTable(), &error));
    EXPECT_EQ(error, "Unable to write to " + path +
                         "\nIt is a folder, not a regular file. The file is unchanged.");
  }
  {
    SCOPED_TRACE("a cell the file cannot hold, in the middle");
    // A value the file cannot hold on one line is refused before anything is written: the
    // entries before it do not go in alone.
    const QString path = Path("half.INI");
    const QByteArray old = "[zenvo_vaviz]\r\nkey1=AA BB CC\r\n";
    Write(path, old);
    std::vector<KeyRow> table = SampleTable();
    // A newline in entry 5 cannot fit on one line, so the whole save is refused.
    table[4].segment = "5\n6";
    QString error;
    EXPECT_FALSE(SaveKeyFile(path, table, &error));
    EXPECT_TRUE(error.startsWith("Unable to write to " + path + "\n")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("The file is unchanged.")) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The old bytes are compared exactly, so even a partial write would fail here.
    EXPECT_EQ(f.readAll(), old);
  }
}

#ifdef Q_OS_LINUX
// The file is replaced once per save, not once per key.
TEST_F(KeyFiles, ASaveWritesTheFileOnce) {
  Write(Path("keys.INI"), "; kept\r\n[zenvo_vaviz]\r\nkey1=AA BB CC\r\n");
  // Counts the writes to keys.INI in the folder while this object lives; Valid() guards the
  // counter's own setup.
  qvtest::FileWrites writes(dir.path().toStdString(), "keys.INI");
  ASSERT_TRUE(writes.Valid());
  QString error;
  ASSERT_TRUE(SaveKeyFile(Path("keys.INI"), SampleTable(), &error)) << error.toStdString();
  // One write for the whole table, not one per key.
  EXPECT_EQ(writes.Count(), 1);
  EXPECT_EQ(LoadKeyFile(Path("keys.INI")), SampleTable());
  // The comment line before the section survives the replacement.
  EXPECT_EQ(Lines(Path("keys.INI")).front(), "; kept");
}
#endif
