// Reading modules back with qv_cli as a script runs it: the built program against simulated
// modules on pseudo-terminals, their flash compared byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "link/Frames.h"
#include "sim/DemoAudio.h"
#include "sim/SimServer.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/FlashImage.h"

using namespace qv;
using qvtest::Bytes;

namespace {

using qvtest::Cli;
using qvtest::CliRun;
using qvtest::Port;
using qvtest::Said;
using qvtest::Sim;

// Counts simulator log lines that begin with "rx read". A count of zero shows the program refused
// its input before asking the module for any memory.
int Reads(const SimServer& sim) {
  int n = 0;
  for (const std::string& l : sim.LogLines()) n += l.rfind("rx read", 0) == 0;
  return n;
}

// A file that cannot be opened reads as empty, so a missing file fails the comparison instead of
// the test stopping.
Bytes FileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return Bytes(b.begin(), b.end());
}

void Put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A fatal failure here only returns from Put. The calling test goes on, and fails later on the
  // file's contents.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A flash image that is not blank: what a module held before.
QString JunkImage(const QTemporaryDir& dir, uint32_t size) {
  const QString path = dir.filePath("junk.img");
  const Bytes junk = PatternBytes(size, 0x5C);
  Put(path, QByteArray(reinterpret_cast<const char*>(junk.data()), static_cast<int>(junk.size())));
  return path;
}

}  // namespace

// Record a module with audio of every format, a configuration with blocks and a key table;
// extract it; download the extraction into a blank module: the two flash images are the same.
TEST(CliReadBack, AModuleIsClonedThroughItsExtraction) {
  QTemporaryDir dir;
  const QString audio = dir.filePath("audio");
  ASSERT_TRUE(QDir().mkpath(audio));
  struct File {
    const char* name;
    uint32_t rate;
    uint16_t bits;
    uint32_t bytes;
  } files[] = {{"a.wav", 11025, 8, 5001},
               {"b.wav", 11025, 16, 6000},
               {"c.wav", 22050, 16, 0},  // an empty data chunk: a segment that starts where it ends
               {"d.wav", 11025, 4, 3000},
               {"e.wav", 22050, 16, 4100}};
  for (const File& f : files) {
    WavLayout layout;
    layout.sampleRate = f.rate;
    layout.bitsPerSample = f.bits;
    // The pattern is seeded by the low byte of the file's size, so each file's data differs.
    layout.data = PatternBytes(f.bytes, static_cast<uint8_t>(f.bytes));
    if (f.bits == 4) {
      layout.formatTag = 0x11;
      layout.fmtSize = 20;
      layout.blockAlign = 256;
      // At 4 bits a sample, each data byte holds two samples, so 3000 bytes give a fact count of
      // 6000.
      layout.chunksBeforeData = {FactChunk(f.bytes * 2)};
    }
    std::string error;
    ASSERT_TRUE(WriteFileBytes((audio + "/" + f.name).toStdString(), BuildWav(layout), &error));
  }
  // Per channel, custom2 on channel 1, the smart keyboard's map, wireless with a key table.
  const QString settings = dir.filePath("station.INI");
  Put(settings,
      "[zenvo_vaviz]\r\nTYPE=0\r\nBPS=6\r\nID=6\r\nPARITY=2\r\nKey_Ctrl_Same=0\r\n"
      "NOT_Key_Ctrl_Same=1\r\nBoxRoad1=7\r\nBoxRoad3=4\r\nBoxRoad8=2\r\nOPEN_STOP2=1\r\n"
      "Stop5=0\r\nXH=11\r\nE2=0A 0B 0C\r\nwireless=1\r\nTR_D=1\r\nPOWER=3\r\n"
      "keyposition1=9\r\nkeyvalue1=4\r\ntrigger1=\xE6\x98\xAF\r\n");
  const QString keys = dir.filePath("remote.INI");
  Put(keys, "[zenvo_vaviz]\r\nkey1=12 34 56\r\nvadio1=3\r\ntimes1=255\r\nkey7=AB CD EF\r\n");

  auto original = Sim();
  // The first download writes audio, configuration and keys into the original module. The clone
  // below must come only from what extract writes.
  CliRun r = Cli({"download", "--port", Port(*original), "--configure", "--settings", settings,
                  "--keys", keys, audio});
  ASSERT_EQ(r.code, 0) << Said(r);

  const QString ex = dir.filePath("extracted");
  r = Cli({"extract", "--port", Port(*original), "--model", "KXA100", "--high-speed", ex});
  ASSERT_EQ(r.code, 0) << Said(r);
  // No note means every setting of the original can be said in the extracted files.
  EXPECT_FALSE(r.out.contains("note:")) << Said(r);
  // Extracted files are named by segment number. The empty c.wav still gets its own 003.wav.
  EXPECT_EQ(QDir(ex + "/AUDIO").entryList(QDir::Files),
            (QStringList{"001.wav", "002.wav", "003.wav", "004.wav", "005.wav"}));
  EXPECT_TRUE(QFile::exists(ex + "/keys.INI"));
  EXPECT_TRUE(r.out.contains("to clone it: qv_cli download --port PORT --model KXA100 --configure"))
      << Said(r);

  auto clone = Sim();
  // Full verification reads the clone back, and FirstDifference must then find no byte where the
  // two flash images differ.
  r = Cli({"download", "--port", Port(*clone), "--high-speed", "--configure", "--settings",
           ex + "/VO_vaviz.INI", "--keys", ex + "/keys.INI", "--verify=full", ex + "/AUDIO"});
  ASSERT_EQ(r.code, 0) << Said(r);
  EXPECT_TRUE(r.out.contains("verified:")) << Said(r);
  EXPECT_EQ(qvtest::FirstDifference(clone->FlashImage(), original->FlashImage()), "");
}

// A device ID the settings file's list lacks (0, or 21 … 63) goes into the clone command, and
// that command, as printed, gives the same module.
TEST(CliReadBack, TheCloneCommandCarriesWhatTheSettingsFileCannotSay) {
  QTemporaryDir dir;
  const QString audio = dir.filePath("audio");
  ASSERT_TRUE(QDir().mkpath(audio));
  WavLayout layout;
  layout.data = PatternBytes(3000, 7);
  std::string error;
  ASSERT_TRUE(WriteFileBytes((audio + "/a.wav").toStdString(), BuildWav(layout), &error));

  auto original = Sim();
  // ID=0 is set by --set, since the settings file's list cannot hold it, and the clone command
  // must carry it.
  CliRun r = Cli({"download", "--port", Port(*original), "--configure", "--set", "ID=0", "--set",
                  "BPS=115200", audio});
  ASSERT_EQ(r.code, 0) << Said(r);
  const QString ex = dir.filePath("extracted");
  r = Cli({"extract", "--port", Port(*original), "--model", "KXA100", ex});
  ASSERT_EQ(r.code, 0) << Said(r);
  EXPECT_TRUE(r.out.contains("note: the device ID 0 is not one of the list's")) << Said(r);
  QString command;
  // The clone command is the text after its printed prefix on the last line that starts with it.
  for (const QString& line : r.out.split('\n'))
    if (line.startsWith("to clone it: qv_cli "))
      command = line.mid(int(std::strlen("to clone it: qv_cli ")));
  ASSERT_TRUE(command.contains("--set ID=0")) << Said(r);

  auto clone = Sim();
  // Splitting on spaces assumes that no argument in the printed command contains a space.
  QStringList args = command.split(' ', Qt::SkipEmptyParts);
  // The anchored pattern replaces only an argument that is exactly PORT, and puts the clone's port
  // there.
  args.replaceInStrings(QRegularExpression("^PORT$"), Port(*clone));
  r = Cli(args);
  ASSERT_EQ(r.code, 0) << Said(r);
  EXPECT_EQ(qvtest::FirstDifference(clone->FlashImage(), original->FlashImage()), "");
}

TEST(CliReadBack, ReadPutsTheMemoryIntoAFileOrSaysWhyNot) {
  QTemporaryDir dir;
  SimOptions o;
  o.imagePath = JunkImage(dir, 64 * 1024).toStdString();
  o.flashSize = 64 * 1024;
  // Both reply styles of the simulator must give the same bytes. The output file is removed first,
  // so a stale file cannot pass.
  for (const bool filler : {false, true}) {
    SCOPED_TRACE(filler ? "replies leave the address out" : "replies repeat the address");
    SimOptions mo = o;
    mo.readFiller = filler;
    auto sim = Sim(mo);
    const QString file = dir.filePath("out.bin");
    QFile::remove(file);
    // An unaligned start and a 2K length check that the read begins and ends exactly where asked.
    const CliRun r =
        Cli({"read", "--port", Port(*sim), "--start", "0x1003", "--length", "2K", file});
    ASSERT_EQ(r.code, 0) << Said(r);
    EXPECT_EQ(FileBytes(file), sim->ReadFlash(0x1003, 2048));
    // The start address is printed as six hexadecimal digits.
    EXPECT_TRUE(r.out.contains("read 2048 bytes from 0x001003 into")) << Said(r);
  }

  // Refused before anything is read.
  auto sim = Sim(o);
  // Each bad argument must be refused with exit code 2 and a reason naming it. For HCX, a start of
  // 0xFFF000 is accepted as an address, but 8K from there ends past the model's memory.
  struct Bad {
    QStringList args;
    const char* says;
  } bad[] = {
      {{"--start", "0x800000"}, "past the model's memory"},
      {{"--start", "0xFFF000", "--model", "HCX", "--length", "8K"}, "run past the model's memory"},
      {{"--length", "0"}, "--length"},
      {{"--start", "zz"}, "--start"},
      {{"--model", "KXZ9"}, "not a model"},
      {{"--read-depth", "0"}, "--read-depth"},
  };
  // The parent folder "no" does not exist, so nothing can be written and the read is refused.
  const CliRun nowhere = Cli({"read", "--port", Port(*sim), "--length", "5", dir.filePath("no/x")});
  EXPECT_EQ(nowhere.code, 2) << Said(nowhere);
  EXPECT_TRUE(nowhere.err.contains("no folder to write it in")) << Said(nowhere);
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.says);
    const CliRun r =
        Cli(QStringList{"read", "--port", Port(*sim)} + b.args + QStringList{dir.filePath("x")});
    EXPECT_EQ(r.code, 2) << Said(r);
    EXPECT_TRUE(r.err.contains(b.says)) << Said(r);
  }
  // No refusal above may have sent a single read to the module.
  EXPECT_EQ(Reads(*sim), 0);
  EXPECT_FALSE(QFile::exists(dir.filePath("x")));
}

TEST(CliReadBack, AShortReadLeavesNoFileButThePartOfIt) {
  QTemporaryDir dir;
  SimOptions o;
  o.imagePath = JunkImage(dir, 64 * 1024).toStdString();
  o.flashSize = 64 * 1024;
  auto sim = Sim(o);
  const QString file = dir.filePath("out.bin");
  QProcess p;
  // The program runs in the background, so the simulator can be unplugged while the read is under
  // way.
  p.start(QStringLiteral(QV_CLI_PATH),
          {"read", "--port", Port(*sim), "--start", "0x2000", "--length", "20K", file});
  // Waits up to 30 s for this read request before unplugging, so some replies have already been
  // written.
  ASSERT_TRUE(sim->WaitForLog("rx read 002802", 30000));
  std::string error;
  ASSERT_TRUE(sim->Command("unplug", &error)) << error;
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  // An interrupted read ends with code 4 and leaves only a .partial file, never the requested one.
  EXPECT_EQ(p.exitCode(), 4) << err.toStdString();
  EXPECT_TRUE(err.contains("short read")) << err.toStdString();
  EXPECT_FALSE(QFile::exists(file));
  const Bytes part = FileBytes(file + ".partial");
  EXPECT_GT(part.size(), 1000u);  // the replies sent before it was pulled
  EXPECT_LT(part.size(), 20u * 1024);
  // The partial file holds exactly the bytes that had arrived, taken from the start address
  // onward.
  EXPECT_EQ(part, sim->ReadFlash(0x2000, part.size()));
}

TEST(CliReadBack, WriteImageWritesExactlyAndVerifies) {
  QTemporaryDir dir;
  SimOptions o;
  o.imagePath = JunkImage(dir, 64 * 1024).toStdString();
  o.flashSize = 64 * 1024;
  // Three sectors and 100 bytes: 49 pages, one of them all 0xFF.
  Bytes image = PatternBytes(3 * 4096 + 100, 3);
  std::fill(image.begin() + 0x1200, image.begin() + 0x1300, 0xFF);
  const QString file = dir.filePath("image.bin");
  Put(file,
      QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size())));

  for (const char* verify : {"--verify", "--verify=full"}) {
    SCOPED_TRACE(verify);
    auto sim = Sim(o);
    const Bytes before = sim->FlashImage();
    // Starting at 0x3000, the image's 12388 bytes reach into a fourth sector, so 0x3000 to 0x7000
    // is erased.
    const CliRun r = Cli({"write-image", "--port", Port(*sim), "--start", "0x3000", verify, file});
    ASSERT_EQ(r.code, 0) << Said(r);
    EXPECT_TRUE(r.out.contains("4 sector(s) erased, 48 page(s) written")) << Said(r);
    EXPECT_TRUE(r.out.contains("verified:")) << Said(r);
    Bytes want = before;
    std::fill(want.begin() + 0x3000, want.begin() + 0x7000, 0xFF);  // the sectors it covers
    std::copy(image.begin(), image.end(), want.begin() + 0x3000);
    EXPECT_EQ(qvtest::FirstDifference(sim->FlashImage(), want), "");
    int blocks = 0;
    // One "rx block" log line per page written: 48, since the all-0xFF page is skipped.
    for (const std::string& l : sim->LogLines()) blocks += l.rfind("rx block", 0) == 0;
    EXPECT_EQ(blocks, 48);
    for (const std::string& l : sim->LogLines()) EXPECT_EQ(l.find("error"), std::string::npos) << l;
  }

  auto sim = Sim(o);
  const Bytes before = sim->FlashImage();
  struct Bad {
    QStringList args;
    const char* says;
  } bad[] = {
      {{"--start", "0x3001", file}, "not a multiple of 4096"},
      {{"--start", "0x7FF000", file}, "runs past the model's memory"},
      {{"--verify=most", file}, "--verify=most"},
      {{dir.path()}, "not a file"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.says);
    const CliRun r = Cli(QStringList{"write-image", "--port", Port(*sim)} + b.args);
    EXPECT_EQ(r.code, 2) << Said(r);
    EXPECT_TRUE(r.err.contains(b.says)) << Said(r);
  }
  // The flash is unchanged and no erase was requested, so every refusal came before any write.
  EXPECT_EQ(sim->FlashImage(), before);
  for (const std::string& l : sim->LogLines()) EXPECT_EQ(l.rfind("rx erase", 0), std::string::npos);
}

TEST(CliReadBack, ExtractRefusesAFolderThatHoldsAudioAndNamesWhatItCannotKeep) {
  QTemporaryDir dir;
  const QString ex = dir.filePath("ex");
  ASSERT_TRUE(QDir().mkpath(ex + "/AUDIO"));
  Put(ex + "/AUDIO/old.wav", "x");
  auto sim = Sim();
  // The AUDIO folder already holding a file is enough to refuse the extraction.
  CliRun r = Cli({"extract", "--port", Port(*sim), ex});
  EXPECT_EQ(r.code, 2) << Said(r);
  EXPECT_TRUE(r.err.contains("already holds files")) << Said(r);
  ASSERT_TRUE(QDir().mkpath(dir.filePath("ex3")));
  Put(dir.filePath("ex3/VO_vaviz.INI"), "[zenvo_vaviz]\r\n");
  r = Cli({"extract", "--port", Port(*sim), dir.filePath("ex3")});
  EXPECT_EQ(r.code, 2) << Said(r);
  EXPECT_TRUE(r.err.contains("VO_vaviz.INI exists")) << Said(r);
  // Neither refusal read the module.
  EXPECT_EQ(Reads(*sim), 0);

  // A module recorded with a refused file: its number stays empty in the index, which a
  // download of the extracted files cannot give back.
  const QString audio = dir.filePath("audio");
  ASSERT_TRUE(QDir().mkpath(audio));
  std::string error;
  ASSERT_TRUE(WriteFileBytes((audio + "/1.wav").toStdString(),
                             MakeWav(1, 11025, 8, PatternBytes(700)), &error));
  ASSERT_TRUE(WriteFileBytes((audio + "/2.wav").toStdString(),
                             MakeWav(2, 11025, 8, PatternBytes(700)), &error));
  ASSERT_TRUE(WriteFileBytes((audio + "/3.wav").toStdString(),
                             MakeWav(1, 11025, 8, PatternBytes(900)), &error));
  // One of the three files is refused, so the download ends with code 5 and that file's segment
  // stays empty.
  r = Cli({"download", "--port", Port(*sim), audio});
  ASSERT_EQ(r.code, 5) << Said(r);
  r = Cli({"extract", "--port", Port(*sim), dir.filePath("ex2")});
  ASSERT_EQ(r.code, 0) << Said(r);
  // Extraction still succeeds. It notes the empty segment and the missing configuration record,
  // since the download ran without --configure.
  EXPECT_TRUE(r.out.contains("note: segment 2 has no audio (its file was refused)")) << Said(r);
  EXPECT_TRUE(r.out.contains("note: the configuration sector holds no record")) << Said(r);
  // Numbering keeps the gap at 002, so the surviving files keep their segment numbers.
  EXPECT_EQ(QDir(dir.filePath("ex2/AUDIO")).entryList(QDir::Files),
            (QStringList{"001.wav", "003.wav"}));
  EXPECT_FALSE(QFile::exists(dir.filePath("ex2/VO_vaviz.INI")));
}

TEST(CliReadBack, VerifyTakesFullOnDownloadAndBatch) {
  QTemporaryDir dir;
  std::string error;
  // 3000 bytes from 0x2000: the last page runs to 0x2C00.
  ASSERT_TRUE(WriteFileBytes(dir.filePath("a.wav").toStdString(),
                             MakeWav(1, 11025, 16, PatternBytes(3000)), &error));
  auto sim = Sim();
  CliRun r = Cli({"download", "--port", Port(*sim), "--verify=full", dir.path()});
  ASSERT_EQ(r.code, 0) << Said(r);
  // Full verification reads the 4096-byte index and the audio's pages from 0x2000 to 0x2C00, 4096
  // + 3072 = 7168 bytes.
  EXPECT_TRUE(r.out.contains(QStringLiteral("verified: %1 B read back").arg(4096 + 0xC00)))
      << Said(r);
  r = Cli({"download", "--port", Port(*sim), "--verify", dir.path()});
  ASSERT_EQ(r.code, 0) << Said(r);
  EXPECT_TRUE(r.out.contains("verified: 4168 B read back")) << Said(r);  // index + the sample

  // An unknown verify mode, two verify options that conflict, and a read depth of 65 must each be
  // refused with code 2.
  for (const QStringList& args : {QStringList{"download", "--verify=most"},
                                  QStringList{"batch", "--verify=full", "--no-verify"},
                                  QStringList{"batch", "--read-depth", "65"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    r = Cli(args + QStringList{"--port", Port(*sim), dir.path()});
    EXPECT_EQ(r.code, 2) << Said(r);
  }
}
