// qv_cli as a script runs it: the built program against simulated modules on pseudo-terminals,
// its output, its files and its exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "sim/DemoAudio.h"
#include "sim/SimServer.h"
#include "tests/support/FlashImage.h"

using namespace qv;
using qvtest::Bytes;

namespace {

struct CliRun {
  int code = -1;
  QString out, err;
};

CliRun Cli(const QStringList& args, int timeoutMs = 120000) {
  QProcess p;
  p.start(QStringLiteral(QV_CLI_PATH), args);
  p.waitForFinished(timeoutMs);
  CliRun r;
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

std::unique_ptr<SimServer> Sim(SimOptions o = {}) {
  auto sim = std::make_unique<SimServer>(o);
  std::string error;
  EXPECT_TRUE(sim->Start(&error)) << error;
  return sim;
}

QString Port(const SimServer& sim) { return QString::fromStdString(sim.DevicePath()); }

// A folder of three files, one of them refused, and the image they must give.
struct Folder {
  QTemporaryDir dir;
  std::vector<qvtest::ImageFile> image;
  explicit Folder(bool withRefused = true) {
    Add("a.wav", 22050, 16, 6000);
    if (withRefused) {
      WriteFileBytes((dir.path() + "/b.wav").toStdString(),
                     MakeWav(2, 11025, 16, PatternBytes(300)), nullptr);
      image.push_back({0, {}, 0, true});
    }
    Add("c.wav", 11025, 8, 9000);
  }
  void Add(const char* name, uint32_t rate, uint16_t bits, uint32_t n) {
    WavLayout layout;
    layout.sampleRate = rate;
    layout.bitsPerSample = bits;
    layout.data = PatternBytes(n, static_cast<uint8_t>(n));
    WriteFileBytes((dir.path() + "/" + name).toStdString(), BuildWav(layout), nullptr);
    image.push_back({static_cast<uint8_t>(bits == 8       ? 0
                                          : rate == 22050 ? 2
                                                          : 1),
                     layout.data, n, false});
  }
  Bytes Expected(size_t size) const { return qvtest::ExpectedImage(Bytes(size, 0xFF), image); }
  QString Path() const { return dir.path(); }
};

}  // namespace

TEST(Cli, DownloadLeavesTheWindowsImageAndVerifyAgrees) {
  auto sim = Sim();
  Folder folder;
  const CliRun r = Cli({"download", "--port", Port(*sim), "--verify", folder.Path()});
  EXPECT_EQ(r.code, 5) << r.out.toStdString() << r.err.toStdString();  // b.wav refused
  EXPECT_TRUE(r.out.contains("b.wav: not recorded: stereo")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("qv_cli convert"));
  EXPECT_TRUE(r.out.contains("verified")) << r.out.toStdString();
  // Piped: one plain line per file.
  EXPECT_TRUE(r.out.contains("segment 1  a.wav")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("segment 3  c.wav")) << r.out.toStdString();
  EXPECT_EQ(qvtest::FirstDifference(sim->FlashImage(), folder.Expected(sim->FlashImage().size())),
            "");
  const CliRun v = Cli({"verify", "--port", Port(*sim), folder.Path()});
  EXPECT_EQ(v.code, 0) << v.out.toStdString() << v.err.toStdString();
}

TEST(Cli, VerifyNamesTheAddressOfEveryChangedByte) {
  QTemporaryDir dir;
  const QString image = dir.path() + "/flash.img";
  Folder folder(false);
  const QString settings = dir.path() + "/settings.INI";
  QFile f(settings);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[zenvo_vaviz]\r\nBPS=6\r\nID=4\r\nXH=2\r\n");
  f.close();
  {
    SimOptions o;
    o.imagePath = image.toStdString();
    auto sim = Sim(o);
    const CliRun r = Cli({"download", "--port", Port(*sim), "--configure", "--settings", settings,
                          "--verify", folder.Path()});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    std::string error;
    ASSERT_TRUE(sim->SaveImage(image.toStdString(), &error)) << error;
  }
  struct Case {
    uint32_t address;
    const char* where;
  };
  // A byte of the index (entry 1's end address), of the configuration (copy 2's baud code),
  // and of audio that the sample reads (the first byte of segment 1).
  for (const Case c :
       {Case{0x001015, "index"}, Case{0x000011, "configuration"}, Case{0x002000, "audio"}}) {
    SCOPED_TRACE(c.where);
    QFile img(image);
    ASSERT_TRUE(img.open(QIODevice::ReadWrite));
    QByteArray bytes = img.readAll();
    const QByteArray original = bytes;
    bytes[c.address] = static_cast<char>(bytes[c.address] ^ 0x21);
    img.seek(0);
    img.write(bytes);
    img.close();
    SimOptions o;
    o.imagePath = image.toStdString();
    auto sim = Sim(o);
    const CliRun v = Cli({"verify", "--port", Port(*sim), "--settings", settings, folder.Path()});
    EXPECT_EQ(v.code, 6) << v.out.toStdString() << v.err.toStdString();
    EXPECT_TRUE(
        v.out.contains(QStringLiteral("mismatch at 0x%1").arg(c.address, 6, 16, QLatin1Char('0'))))
        << v.out.toStdString();
    EXPECT_TRUE(v.out.contains(c.where, Qt::CaseInsensitive)) << v.out.toStdString();
    sim.reset();
    ASSERT_TRUE(img.open(QIODevice::WriteOnly));
    img.write(original);
    img.close();
  }
}

TEST(Cli, ThreeModulesAtOnceAndOnePulledOutFailsAlone) {
  std::vector<std::unique_ptr<SimServer>> sims;
  for (int i = 0; i < 3; ++i) sims.push_back(Sim());
  Folder folder(false);
  folder.Add("d.wav", 22050, 16, 60000);  // long enough to pull one out midway
  QProcess p;
  p.start(QStringLiteral(QV_CLI_PATH), {"download", "--port", Port(*sims[0]), "--port",
                                        Port(*sims[1]), "--port", Port(*sims[2]), folder.Path()});
  ASSERT_TRUE(sims[1]->WaitForLog("rx block 004", 30000));
  std::string error;
  ASSERT_TRUE(sims[1]->Command("unplug", &error));
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 4) << out.toStdString() << p.readAllStandardError().toStdString();
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(qvtest::FirstDifference(sims[i]->FlashImage(),
                                      folder.Expected(sims[i]->FlashImage().size())),
              "");
  }
  // The table: each port's result.
  EXPECT_TRUE(out.contains(QRegularExpression(Port(*sims[0]) + "\\s+done"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression(Port(*sims[1]) + "\\s+module stopped answering")))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression(Port(*sims[2]) + "\\s+done"))) << out.toStdString();
}

TEST(Cli, CtrlCStopsAsTheStopButtonDoes) {
  auto sim = Sim();
  Folder folder(false);
  folder.Add("d.wav", 22050, 16, 60000);
  QProcess p;
  p.start(QStringLiteral(QV_CLI_PATH), {"download", "--port", Port(*sim), folder.Path()});
  ASSERT_TRUE(sim->WaitForLog("rx block 004", 30000));
  kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 7);
  EXPECT_TRUE(p.readAllStandardError().contains("stopped"));
  // The unused numbers are still marked empty; the header counts all three files.
  const Bytes index = sim->ReadFlash(0x1000, 0x1000);
  EXPECT_EQ(index[1], 3);
  EXPECT_EQ(Bytes(index.begin() + 0x40, index.begin() + 0x50),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(index[0xFF0], 1);
}

TEST(Cli, BatchLogsOneLinePerModuleAndAKillLosesNone) {
  auto sim = Sim();
  Folder folder(false);
  QTemporaryDir dir;
  const QString log = dir.path() + "/station.csv";
  QProcess p;
  p.start(QStringLiteral(QV_CLI_PATH),
          {"batch", "--port", Port(*sim), "--log", log, "--set", "BPS=6", folder.Path()});
  auto lines = [&] {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return QStringList();
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  };
  auto waitLines = [&](int n) {
    for (int i = 0; i < 300 && lines().size() < n; ++i) QThread::msleep(100);
    return lines().size() >= n;
  };
  ASSERT_TRUE(waitLines(2)) << lines().join('|').toStdString();
  std::string error;
  ASSERT_TRUE(sim->Command("unplug", &error));
  QThread::msleep(2500);
  ASSERT_TRUE(sim->Command("plug new", &error));
  ASSERT_TRUE(waitLines(3)) << lines().join('|').toStdString();
  const Bytes second = sim->FlashImage();
  kill(static_cast<pid_t>(p.processId()), SIGKILL);
  p.waitForFinished(5000);
  const QStringList csv = lines();
  ASSERT_EQ(csv.size(), 3);
  EXPECT_EQ(csv[0], "time,port,firmware,files,bytes,seconds,result");
  for (int i = 1; i < 3; ++i) {
    const QStringList fields = csv[i].split(',');
    ASSERT_EQ(fields.size(), 7) << csv[i].toStdString();
    EXPECT_EQ(fields[1], Port(*sim));
    EXPECT_EQ(fields[2], "0x18");
    EXPECT_EQ(fields[3], "2");
    EXPECT_EQ(fields[6], "done");
  }
  Bytes want = folder.Expected(second.size());
  std::copy(second.begin(), second.begin() + 0x1000, want.begin());
  EXPECT_EQ(qvtest::FirstDifference(second, want), "");
  EXPECT_EQ(second[1], 0xFA);  // BPS=6: 115200 BPS configured
}

TEST(Cli, ExitCodesAndMessages) {
  auto silent = [] {
    SimOptions o;
    o.silent = true;
    return o;
  };
  auto sim = Sim(silent());
  Folder folder(false);
  struct Case {
    QStringList args;
    int code;
    const char* says;
  };
  const QList<Case> cases = {
      {{}, 2, "Usage: qv_cli COMMAND"},
      {{"fly"}, 2, "unknown command 'fly'"},
      {{"download", folder.Path()}, 2, "--port is missing"},
      {{"download", "--port", "x", "--bogus"}, 2, "Unknown option 'bogus'"},
      {{"download", "--port", "ttyNoSuchPort9", folder.Path()}, 3, "No such file or directory"},
      {{"download", "--port", Port(*sim), folder.Path()}, 4, "no module answered"},
      {{"download", "--port", Port(*sim), "/no/such/folder"}, 2, "no such file or folder"},
      {{"set", "--port", Port(*sim), "--set", "ID=20"}, 2, "device ID"},
      {{"set", "--port", Port(*sim), "--set", "NOPE=1"}, 2, "unknown key 'NOPE'"},
      {{"play", "--port", Port(*sim), "300"}, 2, "not a segment number"},
      {{"convert", "--to", folder.Path() + "/out", "/no/such.flac"}, 5, "/no/such.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliRun r = Cli(c.args, 30000);
    EXPECT_EQ(r.code, c.code) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE((r.out + r.err).contains(c.says)) << r.out.toStdString() << r.err.toStdString();
  }
  const CliRun help = Cli({"download", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.contains("--high-speed"));
}

TEST(Cli, ConvertNumbersOnAfterTheFolderAndRefusesWhatIsNotAFile) {
  QTemporaryDir dir;
  const QString audio = dir.path() + "/AUDIO", incoming = dir.path() + "/incoming";
  ASSERT_TRUE(QDir().mkpath(audio) && QDir().mkpath(incoming));
  const QStringList demo = {"01_welcome.wav", "02_door_open.wav", "03_beep.wav"};
  for (const QString& name : demo) {
    ASSERT_TRUE(WriteFileBytes((audio + "/" + name).toStdString(),
                               MakeWav(1, 22050, 16, PatternBytes(2000)), nullptr));
  }
  ASSERT_TRUE(WriteFileBytes((incoming + "/announce.wav").toStdString(),
                             MakeWav(2, 44100, 16, PatternBytes(8000)), nullptr));
  const auto listing = [&] {
    return QDir(audio).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
  };

  // Twice into the same folder: each goes last, nothing is replaced.
  for (const char* name : {"04_announce.wav", "05_announce.wav"}) {
    const CliRun r = Cli({"convert", incoming + "/announce.wav", "--to", audio});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(audio + "/" + name)) << r.out.toStdString();
  }
  EXPECT_EQ(listing(), demo + QStringList({"04_announce.wav", "05_announce.wav"}));
  QFile first(audio + "/01_welcome.wav");
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  const std::vector<uint8_t> made = MakeWav(1, 22050, 16, PatternBytes(2000));
  EXPECT_EQ(first.readAll(), QByteArray(reinterpret_cast<const char*>(made.data()),
                                        static_cast<qsizetype>(made.size())));

  // A FIFO (which would block the open) and a link to a device: refused at once, nothing made.
  const QString fifo = incoming + "/live.wav", zero = incoming + "/zero.wav";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", zero));
  const CliRun refused = Cli({"convert", fifo, zero, "--to", audio}, 20000);
  EXPECT_EQ(refused.code, 5) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains(fifo + ": a FIFO, not a regular file")) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains(zero + ": a device, not a regular file")) << refused.err.toStdString();
  EXPECT_EQ(listing().size(), 5);

  // A folder numbered up to 99 with two digits: 100 would play first, so nothing is converted.
  const QString full = dir.path() + "/full";
  ASSERT_TRUE(QDir().mkpath(full));
  ASSERT_TRUE(WriteFileBytes((full + "/99_last.wav").toStdString(),
                             MakeWav(1, 22050, 16, PatternBytes(100)), nullptr));
  const CliRun order = Cli({"convert", incoming + "/announce.wav", "--to", full});
  EXPECT_EQ(order.code, 2);
  EXPECT_TRUE(order.err.contains("nothing converted: 100_announce.wav would sort before 99_last.wav"))
      << order.err.toStdString();
  EXPECT_EQ(QDir(full).entryList(QDir::Files), QStringList({"99_last.wav"}));
}

TEST(Cli, SetReadConfigPlayAndKeys) {
  auto sim = Sim();
  const CliRun set = Cli({"set", "--port", Port(*sim), "--set", "BPS=6", "--set", "ID=2", "--set",
                          "XH=3", "--set", "CY=1"});
  ASSERT_EQ(set.code, 0) << set.out.toStdString() << set.err.toStdString();
  const CliRun read = Cli({"read-config", "--port", Port(*sim)});
  ASSERT_EQ(read.code, 0) << read.err.toStdString();
  EXPECT_TRUE(read.out.contains("baud rate:         115200 BPS")) << read.out.toStdString();
  EXPECT_TRUE(read.out.contains("device ID:         3")) << read.out.toStdString();
  EXPECT_TRUE(read.out.contains("OPEN KEEP(H) (3)")) << read.out.toStdString();
  EXPECT_TRUE(read.out.contains("no sampling while playing: yes"));
  EXPECT_EQ(Cli({"play", "--port", Port(*sim), "7"}).code, 0);
  EXPECT_TRUE(sim->WaitForLog("rx play 7", 2000));

  QTemporaryDir dir;
  QFile keys(dir.path() + "/remote.INI");
  ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
  keys.write("[zenvo_vaviz]\r\nkey1=12 34 56\r\nvadio1=3\r\ntimes1=255\r\n");
  keys.close();
  const CliRun load = Cli({"keys", "--port", Port(*sim), "--load", dir.path() + "/remote.ini"});
  ASSERT_EQ(load.code, 0) << load.out.toStdString() << load.err.toStdString();
  const CliRun table = Cli({"keys", "--port", Port(*sim), "--read"});
  ASSERT_EQ(table.code, 0) << table.err.toStdString();
  const QStringList rows = table.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 64);
  EXPECT_EQ(rows[0].simplified(), "1 12 34 56 3 255");
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
