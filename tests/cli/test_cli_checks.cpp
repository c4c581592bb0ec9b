// What qv_cli checks before it sends anything, and how it judges a recording, run in-process:
// --set values, settings and key files, models, the choice of ports, and the outcome of a
// recording into the in-process module that fills its memory.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "cli/CliCommon.h"
#include "cli/Programming.h"
#include "cli/SetValues.h"
#include "config/ConfigRecord.h"
#include "sim/DemoAudio.h"
#include "tests/support/InProcessModule.h"

using namespace qv;
using namespace qv::cli;

namespace {

// Writes the bytes and returns the path even when the open fails, since EXPECT_TRUE only records
// the failure; the QFile closes when it leaves scope, so the bytes are on disk before the caller
// reads the file.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

// The configuration record Set would write for these settings (record byte k).
qv::Bytes Record(const SettingsRequest& s) {
  // Builds the request as Set would, with no settings file read beyond s.path. A non-empty problem
  // is reported but still returns the record, so later byte checks show what went wrong.
  const SetFrames frames = BuildSetFrames(BuildSetInput(s, 0x18, nullptr));
  EXPECT_TRUE(frames.problem.isEmpty()) << frames.problem.toStdString();
  // The first 8 bytes of the built record are dropped, so indexes in the tests below count from
  // the ninth byte.
  return qv::Bytes(frames.record.begin() + 8, frames.record.end());
}

// An empty path means no settings file, so only the --set pairs and the defaults decide the
// record. A pair that fails to parse fails the calling test with the reason.
SettingsRequest WithSet(const QStringList& pairs, const QString& path = {}) {
  SettingsRequest s;
  s.path = path;
  QString why;
  EXPECT_TRUE(ParseSetPairs(pairs, &s.overrides, &why)) << why.toStdString();
  return s;
}

}  // namespace

// Each pair goes through StoredSetValue, which gives the key's canonical spelling and the text
// stored for it. Keys match in any case, units and spaces around numbers are dropped, and word
// lists take either language's text or the word's position.
TEST(SetValues, TakesWhatTheWindowShows) {
  struct Case {
    const char* key;
    const char* value;
    const char* canonical;
    const char* stored;
  };
  const Case cases[] = {
      {"BPS", "115200", "BPS", "6"},
      {"bps", "4800 BPS", "BPS", "0"},
      {"BPS", " 9600bps ", "BPS", "1"},
      {"PARITY", "Odd", "PARITY", "1"},
      {"parity", "SPACE", "PARITY", "4"},
      {"PARITY", "2", "PARITY", "2"},  // a list of words: its position too
      {"TYPE", "hcx", "TYPE", "5"},
      {"TYPE", "1", "TYPE", "1"},
      {"XH", "Key Board3", "XH", "11"},
      {"XH", "keyboard3", "XH", "11"},
      {"XH", "key board", "XH", "5"},  // not taken for "Key Board2" or "Turbo Key Board"
      {"XH", "智能键盘", "XH", "11"},
      {"XH", "open keep (h)", "XH", "3"},
      {"XH", "15", "XH", "15"},
      {"POWER", "节能2", "POWER", "2"},
      {"POWER", "lowpower3", "POWER", "3"},
      {"BoxRoad1", "custom2", "BoxRoad1", "7"},  // the channel list's own position
      {"boxroad8", "连续触发", "BoxRoad8", "5"},
      {"CY", "yes", "CY", "1"},
      {"QX", "Off", "QX", "0"},
      {"wireless", "1", "wireless", "1"},
      {"OPEN_STOP3", "on", "OPEN_STOP3", "1"},
      {"E2", "12 34", "E2", "12 34"},
      {"E2", "", "E2", ""},
      {"COM", "ttyUSB0", "COM", "ttyUSB0"},
      {"keyposition4", "32", "keyposition4", "32"},
      {"keyvalue4", "200", "keyvalue4", "200"},
      {"trigger4", "yes", "trigger4", "是"},
      {"trigger4", "否", "trigger4", "否"},
  };
  // ASSERT inside the loop ends the whole test at the first refused pair, so later cases only run
  // once every earlier one is taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    QString key, stored, why;
    ASSERT_TRUE(
        StoredSetValue(QString::fromUtf8(c.key), QString::fromUtf8(c.value), &key, &stored, &why))
        << why.toStdString();
    EXPECT_EQ(key, QString::fromUtf8(c.canonical));
    EXPECT_EQ(stored, QString::fromUtf8(c.stored));
  }
}

// Every pair here must be refused, and the reason must quote part of the list or range that would
// have been taken.
TEST(SetValues, RefusesAnythingElseAndSaysWhatIsTaken) {
  struct Case {
    const char* pair;
    const char* says;  // part of the allowed values named
  };
  const Case cases[] = {
      {"BPS=1", "115200"},  // a list of numbers: no positions
      {"BPS=-1", "115200"},
      {"BPS=1200", "4800, 9600"},
      {"BPS=", "115200"},
      {"ID=64", "0 … 63"},
      {"ID=abc", "0 … 63"},
      {"ID=-1", "0 … 63"},
      {"ID=", "0 … 63"},
      {"PARITY=9", "4  Space"},
      {"PARITY=odd even", "1  Odd"},
      {"XH=16", "15  custom4"},
      {"XH=Key Board4", "11  Key Board3  |  智能键盘"},
      {"BoxRoad1=Key Board", "7  custom2"},  // a unified mode is not a channel mode
      {"POWER=-1", "0  standard"},
      {"TYPE=XYZ", "5  HCX"},
      {"CY=2", "1, on or yes"},
      {"CY=maybe", "0, off or no"},
      {"E2=zz", "hexadecimal pairs"},
      {"E2=11 22 33 44 55 66 77 88", "up to 7 bytes"},
      {"keyposition1=33", "0 … 32"},
      {"keyvalue1=256", "0 … 255"},
      {"keyvalue1=x", "0 … 255"},
      {"trigger1=maybe", "是 or 否"},
      {"NOPE=1", "unknown key 'NOPE'"},
      {"BoxRoad9=1", "unknown key 'BoxRoad9'"},
      {"BPS", "expected KEY=VALUE"},
      {"=1", "expected KEY=VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    SetOverrides out;
    QString why;
    // Each pair is parsed alone, so one refusal cannot hide another.
    EXPECT_FALSE(ParseSetPairs({QString::fromUtf8(c.pair)}, &out, &why));
    // contains() only needs the quoted part, so the rest of the wording can change freely.
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.says))) << why.toStdString();
  }
}

// Each Record call builds a fresh request, so a setting from one line never reaches the next.
TEST(SetValues, WhatSetWritesForThem) {
  // BPS and ID as the window shows them; ID=N is device ID N, not a list position.
  qv::Bytes r = Record(WithSet({"BPS=115200", "ID=4"}));
  EXPECT_EQ(r[1], 0xFA);
  EXPECT_EQ(r[2], 0x04);
  r = Record(WithSet({"ID=63", "PARITY=Odd"}));
  // Byte 2 holds the device ID in its low six bits and parity in the top two. Odd with ID 63 gives
  // 0xC0 | 63 = 0xFF, even with ID 0 gives 0x80, and with no PARITY set the byte is the bare ID,
  // 20.
  EXPECT_EQ(r[2], 0xC0 | 63);
  EXPECT_EQ(Record(WithSet({"ID=0", "PARITY=even"}))[2], 0x80);
  EXPECT_EQ(Record(WithSet({"ID=20"}))[2], 20);
  // The same trigger mode by either language's text or its position.
  EXPECT_EQ(Record(WithSet({"XH=断开循环播放(H)"})), Record(WithSet({"XH=3"})));
  // Position 3 sits in the low bits, and 0x80 is set on top of it to give 0x83.
  EXPECT_EQ(Record(WithSet({"XH=3"}))[3], 0x83);  // a looping mode never samples while playing
}

TEST(SetValues, TheRadioKeysFollowTheWindowsLoadOrder) {
  QTemporaryDir dir;
  // Every call overwrites the same s.INI in the temporary folder and puts the section header
  // before the body.
  auto file = [&](const char* body) {
    return WriteFile(dir, "s.INI", QByteArray("[zenvo_vaviz]\r\n") + body);
  };
  auto unified = [](const SettingsRequest& s) {
    return BuildSetInput(s, 0x18, nullptr).controls.unified;
  };
  struct Case {
    const char* file;
    QStringList set;
    bool unified;
  };
  // The file's two keys are read in load order, so the later one decides. With no key in the file,
  // unified is the default. A --set is applied after the file: it checks its own button and clears
  // the other, and of two such pairs the later one wins.
  const Case cases[] = {
      {"Key_Ctrl_Same=1\r\nNOT_Key_Ctrl_Same=0\r\n", {}, true},
      // Per-channel loads second and unchecks unified.
      {"Key_Ctrl_Same=1\r\nNOT_Key_Ctrl_Same=1\r\n", {}, false},
      {"NOT_Key_Ctrl_Same=1\r\nKey_Ctrl_Same=1\r\n", {}, false},
      {"Key_Ctrl_Same=0\r\nNOT_Key_Ctrl_Same=0\r\n", {}, false},  // neither checked
      {"BPS=1\r\n", {}, true},                                    // the defaults
      // A --set checks its button and unchecks the other, as a click does.
      {"Key_Ctrl_Same=1\r\nNOT_Key_Ctrl_Same=1\r\n", {"Key_Ctrl_Same=1"}, true},
      {"Key_Ctrl_Same=1\r\nNOT_Key_Ctrl_Same=0\r\n", {"not_key_ctrl_same=yes"}, false},
      {"Key_Ctrl_Same=1\r\nNOT_Key_Ctrl_Same=1\r\n", {"NOT_Key_Ctrl_Same=0"}, true},
      {"BPS=1\r\n", {"Key_Ctrl_Same=1", "NOT_Key_Ctrl_Same=1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + c.set.join(' ').toStdString());
    // Each case rewrites s.INI before the request is built, so no case sees an earlier case's
    // file.
    const SettingsRequest s = WithSet(c.set, file(c.file));
    EXPECT_EQ(unified(s), c.unified);
    // Bit 0x08 of record byte 5 must agree with the controls, so the written record matches what
    // the window would show.
    EXPECT_EQ((Record(s)[5] & 0x08) != 0, c.unified);  // the flags byte says the same
  }
}

TEST(SetValues, TheManPageNamesEveryKey) {
  // QV_MAN_PAGE is a path given at build time. The test fails at once if the page cannot be
  // opened.
  QFile man(QStringLiteral(QV_MAN_PAGE));
  ASSERT_TRUE(man.open(QIODevice::ReadOnly));
  const QString page = QString::fromUtf8(man.readAll());
  for (const SetKeyHelp& h : SetKeysHelp()) {
    // A help entry can name several keys separated by commas. Only the first name has to appear in
    // the page.
    const QString key = h.keys.section(QLatin1Char(','), 0, 0);
    // Either the bare or the quoted form of the roff .B macro counts as naming the key.
    EXPECT_TRUE(page.contains(QStringLiteral("\n.B ") + key) ||
                page.contains(QStringLiteral("\n.B \"") + key))
        << key.toStdString();
  }
}

// CheckSettingsFile must refuse a file that holds none of the window's keys in its section, and
// say why.
TEST(SettingsFiles, OnesWithNothingOfTheWindowsAreRefused) {
  QTemporaryDir dir;
  const QByteArray good = "[zenvo_vaviz]\r\nBPS=6\r\nID=4\r\n";
  QByteArray utf16;
  // Interleaving a zero byte after each character gives UTF-16LE text with no byte-order mark.
  for (const char c : good) utf16 += QByteArray(1, c) + QByteArray(1, '\0');
  struct Case {
    const char* what;
    QByteArray bytes;
    bool taken;
    const char* says;
  };
  const Case cases[] = {
      {"the window's file", good, true, ""},
      {"a key in another case", "[ZENVO_VAVIZ]\nbps=6\n", true, ""},
      {"garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, "no key"},
      {"UTF-16 without a byte-order mark", utf16, false, "UTF-16"},
      {"no section", "BPS=6\r\nID=4\r\n", false, "[zenvo_vaviz]"},
      {"another section", "[other]\r\nBPS=6\r\n", false, "no key"},
      {"the section without a known key", "[zenvo_vaviz]\r\nfoo=1\r\n", false, "no key"},
      {"empty", "", false, "no key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case overwrites the same VO_vaviz.INI, so only that case's bytes are checked.
    const QString path = WriteFile(dir, "VO_vaviz.INI", c.bytes);
    QString why;
    EXPECT_EQ(CheckSettingsFile(path, &why), c.taken);
    // Taken cases expect "", which every string contains, so only the reasons for refusals are
    // really checked.
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.says))) << why.toStdString();
  }
}

TEST(SettingsFiles, AKeyFileWithoutAnEntryIsRefused) {
  QTemporaryDir dir;
  QString why;
  EXPECT_FALSE(CheckKeyFile(WriteFile(dir, "k.INI", ""), &why));
  EXPECT_TRUE(why.contains("not a key file")) << why.toStdString();
  // A settings file with known keys but no key entry is still refused as a key file.
  EXPECT_FALSE(CheckKeyFile(WriteFile(dir, "k.INI", "[zenvo_vaviz]\r\nBPS=6\r\n"), &why));
  EXPECT_TRUE(CheckKeyFile(WriteFile(dir, "k.INI", "[zenvo_vaviz]\r\ntimes64=2\r\n"), &why));
}

TEST(Models, OnlyTheDeviceListsModels) {
  QString model, why;
  EXPECT_TRUE(CheckModel("hcx", &model, &why));
  EXPECT_EQ(model, "HCX");
  EXPECT_TRUE(CheckModel("KXA200", &model, &why));
  EXPECT_EQ(model, "KXA200");
  // An empty name, a near miss and text with extra characters or spaces are all refused.
  for (const char* bad : {"HCX2", "", "RS10型", "KXA 300"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(CheckModel(QString::fromUtf8(bad), &model, &why));
    // Every refusal lists all six models the check accepts.
    EXPECT_TRUE(why.contains("KXA100, KXA200, KXB500, RT10, RS10, HCX")) << why.toStdString();
  }
}

// A --port list wins over QV_REC_PORT. QV_REC_PORT is trimmed and used next. With neither, exactly
// one adapter found is chosen. Duplicates are refused whether they are the same name, a name and
// its /dev path, or a file and a link to it.
TEST(Ports, TheOptionThenQvRecPortThenTheOneAdapter) {
  QTemporaryDir dir;
  // Two names of one device: a link to a file stands for /dev/serial/by-id/... links.
  const QString device = WriteFile(dir, "ttyFAKE0", "");
  const QString link = dir.filePath("by-id-link");
  // On a Unix file system QFile::link makes a symbolic link, so the two paths resolve to one file.
  ASSERT_TRUE(QFile::link(device, link));
  const Adapter one{"ttyUSB0", 0x0403, 0x6001, "A10K3X", "FT232R USB UART", "FTDI"};
  const Adapter two{"ttyUSB1", 0x1a86, 0x7523, "", "USB Serial", "QinHeng"};
  struct Case {
    const char* what;
    QStringList given;
    QString env;
    std::vector<Adapter> adapters;
    bool several;
    QStringList ports;  // empty: refused
    const char* says;   // in the note or the reason
  };
  // The several flag says whether more than one port may be chosen. The last case, with several
  // false, must refuse two ports.
  const Case cases[] = {
      {"--port wins", {"ttyACM3"}, "ttyS9", {one}, true, {"ttyACM3"}, ""},
      {"several ports", {"a", "b"}, "", {}, true, {"a", "b"}, ""},
      {"QV_REC_PORT next", {}, " ttyS9 ", {one}, true, {"ttyS9"}, "QV_REC_PORT"},
      {"the one adapter", {}, "", {one}, false, {"ttyUSB0"}, "ttyUSB0 (0403:6001 FT232R USB UART"},
      {"no adapter", {}, "", {}, true, {}, "no USB-serial adapter"},
      {"two adapters", {}, "", {one, two}, true, {}, "ttyUSB1 (1a86:7523"},
      {"the same name twice", {"ttyUSB0", "ttyUSB0"}, "", {}, true, {}, "given twice"},
      {"a name and its path", {"ttyUSB0", "/dev/ttyUSB0"}, "", {}, true, {}, "the same port"},
      {"a device and a link to it", {device, link}, "", {}, true, {}, "the same port"},
      {"several for one module", {"a", "b"}, "", {}, false, {}, "one module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList ports;
    QString note, why;
    const bool ok = ChoosePorts(c.given, c.env, c.adapters, c.several, &ports, &note, &why);
    // Success must coincide with a non-empty expected list, and a refusal must leave ports empty.
    EXPECT_EQ(ok, !c.ports.isEmpty()) << why.toStdString();
    EXPECT_EQ(ports, ok ? c.ports : QStringList());
    // Choices are explained in the note and refusals in the reason, so the two are searched
    // together.
    EXPECT_TRUE((note + why).contains(QString::fromUtf8(c.says))) << (note + why).toStdString();
  }
}

TEST(Recording, FilesCutOrLeftOutByAFullMemoryEndWithCode5) {
  qvtest::InProcessModule m;  // 8 MiB, as the module's limit of 0x7FFFFF
  QTemporaryDir dir;
  // Each file's pattern is seeded by the low byte of its size, so files of different sizes hold
  // different bytes.
  auto add = [&](const char* name, uint32_t bytes) {
    WavLayout layout;
    layout.data = PatternBytes(bytes, static_cast<uint8_t>(bytes));
    std::string error;
    EXPECT_TRUE(WriteFileBytes(dir.filePath(name).toStdString(), BuildWav(layout), &error));
    return RecordingFile{dir.filePath(name), QString::fromLatin1(name), 0};
  };
  DownloadJob job;
  // b.wav alone is as large as the module's whole limit, so it must be cut, and c.wav after it
  // finds no room.
  job.files = {add("a.wav", 3000), add("b.wav", 0x7FFFFF), add("c.wav", 1000)};
  QStringList out;
  // Every output line is collected, so the segment report can be checked line by line.
  SetOutputSink([&](bool, const QString& line) { out << line; });
  const PortOutcome o = RecordInto(m.session, job, QString());
  // The sink is cleared before out leaves scope, so no later output writes through a dangling
  // reference.
  SetOutputSink({});
  EXPECT_EQ(o.code, kFilesRefused) << out.join('\n').toStdString();
  EXPECT_EQ(o.result, "1 of 3 stored; 1 cut; 1 not stored");
  // a.wav's 3000 bytes round up to 12 pages of 256 bytes, 3072 bytes, from 0x2000. b.wav then
  // starts at 0x2C00 and can fill up to 0x7FFFFF, which leaves 8377343 bytes.
  const uint32_t stored = 0x7FFFFF - (0x2000 + 3072);  // a.wav fills its last page
  EXPECT_TRUE(out.filter(QRegularExpression("^segment 1  a.wav  stored  3000 B")).size() == 1)
      << out.join('\n').toStdString();
  EXPECT_EQ(
      out.filter(QStringLiteral("segment 2  b.wav  cut at %1 B of %2 B").arg(stored).arg(0x7FFFFF))
          .size(),
      1)
      << out.join('\n').toStdString();
  EXPECT_EQ(out.filter("segment 3  c.wav  not stored: the memory is full").size(), 1)
      << out.join('\n').toStdString();
  // A cut file must never also be reported as stored.
  EXPECT_TRUE(out.filter(QRegularExpression("b.wav.*stored  ")).isEmpty());
}

int main(int argc, char** argv) {
  // The application object is created before gtest starts, so every test runs with it in place.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
