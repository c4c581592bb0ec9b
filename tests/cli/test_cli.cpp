// qv_cli as a script runs it: the built program against simulated modules on pseudo-terminals,
// its output, its files and its exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "sim/DemoAudio.h"
#include "sim/SimServer.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/FlashImage.h"
#include "tests/support/Pty.h"

using namespace qv;
using qvtest::Bytes;

namespace {

using qvtest::Cli;
using qvtest::CliRun;
using qvtest::Port;
using qvtest::Said;
using qvtest::Sim;

// A folder of three files, one of them refused, and the image they must give.
struct Folder {
  // Each Folder has its own temporary directory, so tests do not share files, and QTemporaryDir
  // removes it with everything in it when the Folder is destroyed.
  QTemporaryDir dir;
  // One entry per file, in the order the files sort by name, so entry i is segment i + 1.
  // ExpectedImage turns these entries into the flash contents a correct download must leave.
  std::vector<qvtest::ImageFile> image;
  // The files are added in the order a, b, c so that the entries match the order in which the tool
  // numbers the segments.
  explicit Folder(bool withRefused = true) {
    Add("a.wav", 22050, 16, 6000);
    if (withRefused) {
      // MakeWav with two channels gives a stereo file. The download in
      // DownloadLeavesTheWindowsImageAndVerifyAgrees expects it to be refused with "not stored:
      // stereo".
      WriteFileBytes((dir.path() + "/b.wav").toStdString(),
                     MakeWav(2, 11025, 16, PatternBytes(300)), nullptr);
      // The refused file still gets an entry, with no data and its last field true, so that c.wav
      // stays segment 3.
      image.push_back({0, {}, 0, true});
    }
    Add("c.wav", 11025, 8, 9000);
  }
  // Writes a mono WAV with the given rate and depth holding n pattern bytes, and records the entry
  // a download of it should give.
  void Add(const char* name, uint32_t rate, uint16_t bits, uint32_t n) {
    WavLayout layout;
    layout.sampleRate = rate;
    layout.bitsPerSample = bits;
    // The pattern is seeded with the low byte of n so the two files hold different bytes. For
    // example, 6000 is 0x1770, so the seed is 0x70, and 9000 is 0x2328, so the seed is 0x28.
    layout.data = PatternBytes(n, static_cast<uint8_t>(n));
    WriteFileBytes((dir.path() + "/" + name).toStdString(), BuildWav(layout), nullptr);
    // The format code depends on the file: 8-bit gives 0, 16-bit at 22050 gives 2, and other
    // 16-bit files give 1. So a.wav is format 2, as the -v output in TheConventionsOfFlashingTools
    // shows, and c.wav is format 0.
    image.push_back({static_cast<uint8_t>(bits == 8       ? 0
                                          : rate == 22050 ? 2
                                                          : 1),
                     layout.data, n, false});
  }
  // The expected image starts from a flash of size bytes that are all 0xFF, and the file entries
  // are laid over it.
  Bytes Expected(size_t size) const { return qvtest::ExpectedImage(Bytes(size, 0xFF), image); }
  QString Path() const { return dir.path(); }
};

// A module the test plays on a bare pseudo-terminal, with faults the simulated module does not
// have: it answers the handshake, and, as asked, sector erases and memory reads, these with
// bytes of 0x00 whatever was written (a module that answers badly).
class FaultyModule {
 public:
  // The serving thread starts in the constructor, so the pseudo-terminal is already answered
  // before the test launches qv_cli on Port().
  FaultyModule(bool erases, bool reads) : erases_(erases), reads_(reads) {
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve checks stop_ on each pass, and each pass waits at most 20 ms in poll, so the join
  // returns soon after.
  ~FaultyModule() {
    stop_ = true;
    thread_.join();
  }
  // The slave side is the path handed to qv_cli as its port; this object reads and writes the
  // master side.
  QString Port() const { return QString::fromStdString(pty_.slave); }
  // Reads the count for one frame code. The counts are atomic because Serve increments them on its
  // own thread while the test reads them.
  int Frames(uint8_t code) const { return counts_[code]; }

 private:
  // Collects bytes from the master into in, splits them into frames and answers some codes. It
  // runs until stop_ is set.
  void Serve() {
    Bytes in;
    while (!stop_) {
      struct pollfd p {
        pty_.master, POLLIN, 0
      };
      uint8_t buf[4096];
      // n is -1 whenever poll times out or reports no input, so an idle line leads to the short
      // sleep instead of a blocking read.
      const ssize_t n =
          poll(&p, 1, 20) > 0 && (p.revents & POLLIN) ? read(pty_.master, buf, sizeof buf) : -1;
      if (n <= 0) {
        QThread::msleep(5);  // no tool on the line yet, or nothing sent
        continue;
      }
      // A frame can arrive over several reads, so bytes are kept in in until a whole frame is
      // there.
      in.insert(in.end(), buf, buf + n);
      // Four bytes are the least needed to see the two start bytes, the length byte and the code
      // byte.
      while (in.size() >= 4) {
        // Bytes that do not start a frame with 0xC0 0x06 are dropped one at a time until the
        // buffer is back in step with a frame start.
        if (in[0] != 0xC0 || in[1] != 0x06) {
          in.erase(in.begin());
          continue;
        }
        size_t length = in[2];
        // Frames with code 0x08 carry an extra big-endian 16-bit length in bytes 7 and 8. For
        // example, in[2] = 13, in[7] = 0x01 and in[8] = 0x00 give 13 + 256 = 269 bytes.
        if (in[3] == 0x08 && in.size() >= 9) length += (size_t{in[7]} << 8) | in[8];
        // An incomplete frame is left in the buffer and the loop goes back to reading more bytes.
        if (length < 4 || in.size() < length || (in[3] == 0x08 && in.size() < 9)) break;
        // Every complete frame is counted, including the ones that get no answer. The tests use
        // this to check that no 0x08 frame was ever sent.
        ++counts_[in[3]];
        if (in[3] == 0x00) pty_.Send(BuildHandshakeReply(0x18));
        if (in[3] == 0x07 && erases_) pty_.Send(BuildEraseDoneReply());
        // Only 13-byte read frames get an answer. It carries the address taken from byte 5 onward
        // and five 0x00 bytes, whatever was written before.
        if (in[3] == 0x02 && reads_ && length == 13) {
          const uint8_t zero[5] = {};
          pty_.Send(BuildMemoryReadReply(Addr(in.data() + 5), zero));
        }
        // The frame just handled is removed, so the next one starts at in[0].
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
      }
    }
  }
  static uint32_t Addr(const uint8_t* p) { return qvtest::Addr(p); }

  qvtest::Pty pty_;
  bool erases_, reads_;
  std::atomic<bool> stop_{false};
  // There is one counter for each value a code byte can take, starting at zero.
  std::atomic<int> counts_[256] = {};
  std::thread thread_;
};

}  // namespace

// The folder includes the stereo b.wav, so the download stores two files and ends with code 5, yet
// the stored part must still pass --verify.
TEST(Cli, DownloadLeavesTheWindowsImageAndVerifyAgrees) {
  auto sim = Sim();
  Folder folder;
  // No -v or -q is given and the output is piped, so each file gives one plain line.
  const CliRun r = Cli({"download", "--port", Port(*sim), "--verify", folder.Path()});
  EXPECT_EQ(r.code, 5) << r.out.toStdString() << r.err.toStdString();  // b.wav refused
  EXPECT_TRUE(r.out.contains("segment 2  b.wav  not stored: stereo")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("qv_cli convert"));
  EXPECT_TRUE(r.out.contains("verified")) << r.out.toStdString();
  // Piped: one plain line per file.
  EXPECT_TRUE(r.out.contains("segment 1  a.wav  stored  6000 B")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("segment 3  c.wav  stored  9000 B")) << r.out.toStdString();
  // FirstDifference returns an empty string only when the module's flash equals the expected image
  // byte for byte.
  EXPECT_EQ(qvtest::FirstDifference(sim->FlashImage(), folder.Expected(sim->FlashImage().size())),
            "");
  // A second, separate run that only verifies the same folder must find the module matching it and
  // exit with 0.
  const CliRun v = Cli({"verify", "--port", Port(*sim), folder.Path()});
  EXPECT_EQ(v.code, 0) << v.out.toStdString() << v.err.toStdString();
}

TEST(Cli, VerifyNamesTheAddressOfEveryChangedByte) {
  QTemporaryDir dir;
  const QString image = dir.path() + "/flash.img";
  Folder folder(false);
  // The settings file uses a section header and CRLF line ends, and it sets three keys that the
  // download writes with --configure.
  const QString settings = dir.path() + "/settings.INI";
  QFile f(settings);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[zenvo_vaviz]\r\nBPS=6\r\nID=4\r\nXH=2\r\n");
  f.close();
  {
    // This module keeps its flash in a file, so the recorded image can be changed and loaded again
    // by later modules.
    SimOptions o;
    o.imagePath = image.toStdString();
    auto sim = Sim(o);
    const CliRun r = Cli({"download", "--port", Port(*sim), "--configure", "--settings", settings,
                          "--verify", folder.Path()});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    std::string error;
    // The image is saved before the module goes out of scope at the closing brace, so the file
    // holds the full recording.
    ASSERT_TRUE(sim->SaveImage(image.toStdString(), &error)) << error;
  }
  QFile img(image);
  ASSERT_TRUE(img.open(QIODevice::ReadOnly));
  const QByteArray original = img.readAll();
  img.close();
  // A module holding the recorded image with n bytes from address on changed.
  auto changed = [&](uint32_t address, uint32_t n) {
    QByteArray bytes = original;
    // XOR with 0x21 always gives a byte different from the original, so each of the n bytes is
    // certain to be a mismatch.
    for (uint32_t a = address; a < address + n; ++a) bytes[a] = static_cast<char>(bytes[a] ^ 0x21);
    QFile f(image);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    SimOptions o;
    o.imagePath = image.toStdString();
    // Each call starts a new simulated module that loads the changed file, so the cases do not
    // affect one another.
    return Sim(o);
  };
  struct Case {
    uint32_t address;
    const char* where;
  };
  // A byte of the index (entry 1's end address), of the configuration (copy 2's baud code),
  // and of audio that the sample reads (the first byte of segment 1).
  for (const Case c :
       {Case{0x001015, "index"}, Case{0x000011, "configuration"}, Case{0x002000, "audio"}}) {
    SCOPED_TRACE(c.where);
    auto sim = changed(c.address, 1);
    // The same settings file is passed so the expected configuration matches what was written;
    // only the changed byte should differ.
    const CliRun v = Cli({"verify", "--port", Port(*sim), "--settings", settings, folder.Path()});
    // Code 6 is what the tests expect when the module's bytes differ from the folder's image.
    EXPECT_EQ(v.code, 6) << v.out.toStdString() << v.err.toStdString();
    EXPECT_TRUE(
        v.out.contains(QStringLiteral("mismatch at 0x%1").arg(c.address, 6, 16, QLatin1Char('0'))))
        << v.out.toStdString();
    EXPECT_TRUE(v.out.contains(c.where, Qt::CaseInsensitive)) << v.out.toStdString();
  }
  // Many changed bytes: the first ten and how many; -v shows every one.
  auto sim = changed(0x1100, 30);
  const CliRun v = Cli({"verify", "--port", Port(*sim), folder.Path()});
  EXPECT_EQ(v.code, 6);
  // Without -v only the first ten mismatches are listed; the next line gives the other 20 and the
  // total of 30.
  EXPECT_EQ(v.out.count("mismatch at 0x"), 10) << v.out.toStdString();
  EXPECT_TRUE(v.out.contains("… 20 more; 30 mismatches in all")) << v.out.toStdString();
  const CliRun all = Cli({"verify", "-v", "--port", Port(*sim), folder.Path()});
  EXPECT_EQ(all.code, 6);
  EXPECT_EQ(all.out.count("mismatch at 0x"), 30) << all.out.toStdString();
}

TEST(Cli, ThreeModulesAtOnceAndOnePulledOutFailsAlone) {
  std::vector<std::unique_ptr<SimServer>> sims;
  for (int i = 0; i < 3; ++i) sims.push_back(Sim());
  Folder folder(false);
  // At 60000 bytes, d.wav keeps the transfer going long enough for one module to be unplugged
  // partway through.
  folder.Add("d.wav", 22050, 16, 60000);  // long enough to pull one out midway
  QProcess p;
  p.start(QStringLiteral(QV_CLI_PATH), {"download", "--port", Port(*sims[0]), "--port",
                                        Port(*sims[1]), "--port", Port(*sims[2]), folder.Path()});
  // The test waits until the second module has received block 004, so it is unplugged during the
  // transfer and not before it.
  ASSERT_TRUE(sims[1]->WaitForLog("rx block 004", 30000));
  std::string error;
  ASSERT_TRUE(sims[1]->Command("unplug", &error));
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  // Code 4 for the whole run comes from the one failed port, even though the other two ports
  // finish.
  EXPECT_EQ(p.exitCode(), 4) << out.toStdString() << p.readAllStandardError().toStdString();
  // Ports 0 and 2 must hold the complete image, which shows that the unplugged port did not
  // disturb them.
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
  // Standard error is read only after the process has finished, so it holds everything the failed
  // port reported.
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(err.contains(
      QRegularExpression(Port(*sims[1]) +
                         ": the module stopped answering at 0x[0-9A-F]{6}; the recording is not "
                         "complete: connect again and record again")))
      << err.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression(Port(*sims[2]) + "\\s+done"))) << out.toStdString();
}

TEST(Cli, ALostEraseReplyIsToldAndTheRecordingGoesOn) {
  // The module loses its reply to the third erase (the index is the first): one wait, a line
  // naming the sector, and the whole folder stored.
  SimOptions o;
  // The third erase reply is dropped. With the index at 0x001000 erased first and audio starting
  // at 0x002000, the third erase is the sector at 0x003000.
  o.dropEraseReplies = {3};
  auto sim = Sim(o);
  Folder folder(false);
  const CliRun r = Cli({"download", "--port", Port(*sim), folder.Path()});
  // A lost reply is reported and the download goes on: the run still ends with 0 and the full
  // folder is stored.
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("The module did not confirm the erase of sector 0x003000; going on"))
      << r.out.toStdString();
  EXPECT_EQ(qvtest::FirstDifference(sim->FlashImage(), folder.Expected(sim->FlashImage().size())),
            "");
}

TEST(Cli, FilesThatAreNotRegularAreSkippedAndShortFilesStoredAsTheyHold) {
  QTemporaryDir scratch;
  const QString fifo = scratch.path() + "/fifo";
  // A FIFO blocks anyone who opens it for reading until a writer appears, so the tool must not
  // open it.
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  Folder folder(false);
  // b.wav is a symbolic link to the FIFO, so the tool has to look at what the link points to, not
  // at the link itself.
  ASSERT_TRUE(QFile::link(fifo, folder.Path() + "/b.wav"));  // between a.wav and c.wav
  // A writer that streams: 0xFFFFFFFF in the data chunk's size, 1000 bytes held.
  WavLayout layout;
  layout.data = PatternBytes(1000, 7);
  // The data chunk declares 0xFFFFFFFF bytes but holds only 1000. The expected entry keeps that
  // declared size and the 1000 bytes actually held.
  layout.declaredDataSize = 0xFFFFFFFF;
  WriteFileBytes((folder.Path() + "/d.wav").toStdString(), BuildWav(layout), nullptr);
  folder.image.push_back({1, layout.data, 0xFFFFFFFF, false});

  // estimate needs no port, so these checks about file listing run without any module.
  const CliRun e = Cli({"estimate", folder.Path()});
  EXPECT_EQ(e.code, 0) << e.out.toStdString() << e.err.toStdString();
  EXPECT_TRUE(e.err.contains("b.wav: not a regular file (a FIFO), skipped")) << e.err.toStdString();
  // The FIFO is not counted among the listed files, so a.wav, c.wav and d.wav make 3.
  EXPECT_TRUE(e.out.contains("Files: 3 listed, 3 stored")) << e.out.toStdString();
  // Because b.wav is skipped, the numbering closes up and d.wav becomes segment 3.
  EXPECT_TRUE(e.out.contains("Short: d.wav (segment 3): declares 4294967295 bytes, holds 1000"))
      << e.out.toStdString();

  auto sim = Sim();
  const CliRun r = Cli({"download", "--port", Port(*sim), "--verify", folder.Path()});
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("b.wav: not a regular file (a FIFO), skipped")) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("d.wav declares 4294967295 bytes, holds 1000")) << r.out.toStdString();
  // The stored size shown for d.wav is the 1000 bytes it holds, not the size it declares.
  EXPECT_TRUE(r.out.contains("segment 3  d.wav  stored  1000 B")) << r.out.toStdString();
  EXPECT_EQ(qvtest::FirstDifference(sim->FlashImage(), folder.Expected(sim->FlashImage().size())),
            "");

  // Named on the command line, it is refused before anything is sent.
  const CliRun named = Cli({"estimate", fifo});
  EXPECT_EQ(named.code, 2);
  EXPECT_TRUE(named.err.contains("not a regular file (a FIFO)")) << named.err.toStdString();
}

TEST(Cli, CtrlCStopsAsTheStopButtonDoes) {
  auto sim = Sim();
  Folder folder(false);
  folder.Add("d.wav", 22050, 16, 60000);
  QProcess p;
  p.start(QStringLiteral(QV_CLI_PATH), {"download", "--port", Port(*sim), folder.Path()});
  // The test waits until the module has received block 004, so SIGINT arrives in the middle of the
  // transfer.
  ASSERT_TRUE(sim->WaitForLog("rx block 004", 30000));
  kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  // Code 7 is what an interrupted run must end with.
  EXPECT_EQ(p.exitCode(), 7);
  EXPECT_TRUE(p.readAllStandardError().contains("stopped"));
  // The unused numbers are still marked empty; the header counts all three files.
  const Bytes index = sim->ReadFlash(0x1000, 0x1000);
  // Byte 1 of the index is its header count. It must be 3 even though the run stopped before d.wav
  // was complete.
  EXPECT_EQ(index[1], 3);
  // Index entries are 16 bytes each (0x1015 is inside entry 1, and 0x1FF0 is segment 255), so 0x40
  // is segment 4's entry and 0xFF0 is segment 255's. Neither segment exists in this three-file
  // folder.
  EXPECT_EQ(Bytes(index.begin() + 0x40, index.begin() + 0x50),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(index[0xFF0], 1);
}

TEST(Cli, BatchLogsOneLinePerModuleAndAKillLosesNone) {
  auto sim = Sim();
  Folder folder;  // b.wav is refused: each line says what was not stored
  QTemporaryDir dir;
  const QString log = dir.path() + "/station.csv";
  QProcess p;
  // batch keeps running and serves one module after another on the same port, writing one CSV line
  // per module to the log.
  p.start(QStringLiteral(QV_CLI_PATH), {"batch", "--port", Port(*sim), "--log", log, "--set",
                                        "BPS=115200", "--high-speed", folder.Path()});
  // Re-reads the whole log on each call. If the file does not exist yet, it gives an empty list.
  auto lines = [&] {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return QStringList();
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  };
  // Polls every 100 ms, up to 300 times, so it waits at most about 30 seconds.
  auto waitLines = [&](int n) {
    for (int i = 0; i < 300 && lines().size() < n; ++i) QThread::msleep(100);
    return lines().size() >= n;
  };
  // Two lines mean the header plus the first module's result.
  ASSERT_TRUE(waitLines(2)) << lines().join('|').toStdString();
  std::string error;
  // Unplugging and then plugging in a new module makes batch treat it as the next module and write
  // a second result line.
  ASSERT_TRUE(sim->Command("unplug", &error));
  QThread::msleep(2500);
  ASSERT_TRUE(sim->Command("plug new", &error));
  ASSERT_TRUE(waitLines(3)) << lines().join('|').toStdString();
  const Bytes second = sim->FlashImage();
  // SIGKILL gives the process no chance to clean up, so the lines already in the log must have
  // been written in full as each module finished.
  kill(static_cast<pid_t>(p.processId()), SIGKILL);
  p.waitForFinished(5000);
  const QStringList csv = lines();
  ASSERT_EQ(csv.size(), 3);
  EXPECT_EQ(csv[0], "time,port,firmware,files,bytes,seconds,result");
  for (int i = 1; i < 3; ++i) {
    // Exactly seven fields means that no field contains a comma.
    const QStringList fields = csv[i].split(',');
    ASSERT_EQ(fields.size(), 7) << csv[i].toStdString();
    EXPECT_EQ(fields[1], Port(*sim));
    EXPECT_EQ(fields[2], "0x18");
    EXPECT_EQ(fields[3], "2");
    EXPECT_EQ(fields[6], "2 of 3 stored; 1 not stored");
  }
  Bytes want = folder.Expected(second.size());
  // The first 0x1000 bytes are copied from the module because --set writes a configuration there
  // that the folder's image does not include; only the rest is compared.
  std::copy(second.begin(), second.begin() + 0x1000, want.begin());
  EXPECT_EQ(qvtest::FirstDifference(second, want), "");
  EXPECT_EQ(second[1], 0xFA);  // 115200 BPS configured
  // Each module was switched to high speed once it answered.
  int switches = 0;
  // Each log line equal to "rx high-speed" counts once, so two modules give exactly 2.
  for (const std::string& line : sim->LogLines()) switches += line == "rx high-speed";
  EXPECT_EQ(switches, 2);
}

TEST(Cli, ExitCodesAndMessages) {
  // A silent module never answers, so a download that reaches it ends with code 4, and any log
  // line it records shows that something was sent.
  auto silent = [] {
    SimOptions o;
    o.silent = true;
    return o;
  };
  auto sim = Sim(silent());
  Folder folder(false);
  // Files that are no regular files: opening the FIFO would wait for a writer for ever, and
  // /dev/zero never ends.
  QTemporaryDir other;
  const QString fifo = other.path() + "/pipe.INI";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  // A link to the FIFO checks that the tool looks through the link before it opens anything.
  ASSERT_TRUE(QFile::link(fifo, other.path() + "/link.INI"));
  QTemporaryDir dir;
  // Writes bytes to a file in dir and returns its path; the file is closed when f goes out of
  // scope.
  auto file = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  QByteArray utf16;
  // Putting a zero byte after each character gives the same text in UTF-16 little-endian form.
  for (const char c : QByteArray("[zenvo_vaviz]\r\nBPS=6\r\n")) utf16 += c + QByteArray(1, '\0');
  // The length of 10 is given explicitly because the bytes contain zeros, and the const char*
  // constructor would stop at the first one.
  const QString garbage = file("garbage.INI", QByteArray("\x7f"
                                                         "ELF\2\1\1\0\0\0",
                                                         10));
  const QString wide = file("wide.INI", utf16);
  // This file has keys but no [zenvo_vaviz] section header.
  const QString bare = file("bare.INI", "BPS=6\r\nID=4\r\n");
  const QString noKeys = file("remote.INI", "");
  QDir(dir.path()).mkdir("empty");
  const QString P = Port(*sim);
  struct Case {
    QStringList args;
    int code;
    const char* says;
  };
  // Code 2 covers every refused argument, 3 a port that cannot be opened, 4 a module that does not
  // answer, and 5 a conversion that fails.
  const QList<Case> cases = {
      {{}, 2, "Usage: qv_cli COMMAND"},
      {{"fly"}, 2, "unknown command 'fly'"},
      {{"download", "--port", "x", "--bogus"}, 2, "Unknown option 'bogus'"},
      {{"download", "--help-all"}, 2, "Unknown option 'help-all'"},
      {{"download", "--port", P, "/no/such/folder"}, 2, "no such file or folder"},
      {{"download", "--port", P, dir.filePath("empty")}, 2, "no file to record"},
      {{"download", "--port", P, "--model", "XYZ", folder.Path()}, 2, "not a model"},
      {{"estimate", "--model", "HCX2", folder.Path()}, 2, "not a model"},
      {{"download", "--port", P, "-p", P, folder.Path()}, 2, "given twice"},
      {{"download", "--port", P, "-q", "-v", folder.Path()}, 2, "exclude each other"},
      {{"batch", "--port", P, "--low-speed", "--high-speed", folder.Path()},
       2,
       "exclude each other"},
      {{"read-config", "--port", P, "--port", "ttyS0"}, 2, "one module"},
      {{"set", "--port", P}, 2, "nothing to write"},
      {{"download", "--port", P, "--configure", folder.Path()}, 2, "give --settings and/or --set"},
      {{"set", "--port", P, "--set", "ID=64"}, 2, "0 … 63"},
      {{"set", "--port", P, "--set", "ID=abc"}, 2, "0 … 63"},
      {{"set", "--port", P, "--set", "BPS=-1"}, 2, "57600, 115200"},
      {{"set", "--port", P, "--set", "BPS=6"}, 2, "57600, 115200"},
      {{"set", "--port", P, "--set", "PARITY=9"}, 2, "4  Space"},
      {{"set", "--port", P, "--set", "NOPE=1"}, 2, "unknown key 'NOPE'"},
      {{"set", "--port", P, "--settings", garbage}, 2, "no key of the window's settings"},
      {{"set", "--port", P, "--settings", wide}, 2, "UTF-16"},
      {{"set", "--port", P, "--settings", bare}, 2, "[zenvo_vaviz]"},
      {{"set", "--port", P, "--set", "wireless=1", "--keys", noKeys}, 2, "not a key file"},
      {{"keys", "--port", P, "--load", noKeys}, 2, "not a key file"},
      {{"batch", "--port", P, "--set", "XH=99", folder.Path()}, 2, "15  custom4"},
      {{"play", "--port", P, "300"}, 2, "not a segment number"},
      {{"download", "--port", "ttyNoSuchPort9", folder.Path()}, 3, "No such file or directory"},
      {{"download", "--port", P, folder.Path()}, 4, "no module answered"},
      {{"set", "--port", P, "--settings", "/dev/zero"},
       2,
       "settings file /dev/zero: it is a device, not a regular file; nothing was read from it"},
      {{"set", "--port", P, "--set", "wireless=1", "--keys", other.path() + "/link.INI"},
       2,
       "it is a FIFO, not a regular file"},
      {{"keys", "--port", P, "--load", fifo}, 2, "it is a FIFO, not a regular file"},
      {{"download", "--port", P, "--configure", "--settings", fifo, folder.Path()},
       2,
       "it is a FIFO, not a regular file"},
      {{"convert", "--to", folder.Path() + "/out", "/no/such.flac"}, 5, "/no/such.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // The module's log size is recorded before the run, so that a refused run can be shown to have
    // sent nothing.
    const size_t heard = sim->LogLines().size();
    // A 30-second timeout means a run that blocks, for example on a FIFO, ends with code -1
    // instead of hanging the test.
    const CliRun r = Cli(c.args, 30000);
    EXPECT_EQ(r.code, c.code) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(c.says)))
        << r.out.toStdString() << r.err.toStdString();
    // Refused arguments: not a byte goes to the module.
    if (c.code == 2) {
      EXPECT_EQ(sim->LogLines().size(), heard);
    }
    // A port that cannot be opened is told once.
    if (c.code == 3) {
      // The error for a port that cannot be opened must appear exactly once, not once per retry or
      // per step.
      EXPECT_EQ(r.err.count("No such file or directory"), 1) << r.err.toStdString();
    }
  }
}

TEST(Cli, ConvertNumbersOnAfterTheFolderAndRefusesWhatIsNotAFile) {
  QTemporaryDir dir;
  const QString audio = dir.path() + "/AUDIO", incoming = dir.path() + "/incoming";
  ASSERT_TRUE(QDir().mkpath(audio) && QDir().mkpath(incoming));
  const QStringList demo = {"01_welcome.wav", "02_door_open.wav", "03_beep.wav"};
  for (const QString& name : demo) {
    // The demo files already carry the prefixes 01 to 03, so a converted file must be numbered
    // after them.
    ASSERT_TRUE(WriteFileBytes((audio + "/" + name).toStdString(),
                               MakeWav(1, 22050, 16, PatternBytes(2000)), nullptr));
  }
  // The input is stereo at 44100, which convert has to turn into a file the folder can hold.
  ASSERT_TRUE(WriteFileBytes((incoming + "/announce.wav").toStdString(),
                             MakeWav(2, 44100, 16, PatternBytes(8000)), nullptr));
  const auto listing = [&] {
    // The listing is sorted by name, ignoring case, so the expected order is the order of the
    // numeric prefixes.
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
  // The existing files must be unchanged byte for byte.
  EXPECT_EQ(first.readAll(), QByteArray(reinterpret_cast<const char*>(made.data()),
                                        static_cast<qsizetype>(made.size())));

  // A FIFO (which would block the open) and a link to a device: refused at once, nothing made.
  const QString fifo = incoming + "/live.wav", zero = incoming + "/zero.wav";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", zero));
  // Both inputs are given in one run with a 20-second limit, so blocking on the FIFO would show up
  // as a timeout.
  const CliRun refused = Cli({"convert", fifo, zero, "--to", audio}, 20000);
  EXPECT_EQ(refused.code, 5) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains(fifo + ": a FIFO, not a regular file"))
      << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains(zero + ": a device, not a regular file"))
      << refused.err.toStdString();
  // Still five files, so the refused inputs created nothing.
  EXPECT_EQ(listing().size(), 5);

  // A folder numbered up to 99 with two digits: 100 would play first, so nothing is converted.
  const QString full = dir.path() + "/full";
  ASSERT_TRUE(QDir().mkpath(full));
  ASSERT_TRUE(WriteFileBytes((full + "/99_last.wav").toStdString(),
                             MakeWav(1, 22050, 16, PatternBytes(100)), nullptr));
  const CliRun order = Cli({"convert", incoming + "/announce.wav", "--to", full});
  EXPECT_EQ(order.code, 2);
  EXPECT_TRUE(
      order.err.contains("nothing converted: 100_announce.wav would sort before 99_last.wav"))
      << order.err.toStdString();
  // The folder is left exactly as it was, holding only 99_last.wav.
  EXPECT_EQ(QDir(full).entryList(QDir::Files), QStringList({"99_last.wav"}));
}

TEST(Cli, SetReadConfigPlayAndKeys) {
  auto sim = Sim();
  // Values as the window shows them; ID is the device ID itself.
  const CliRun set = Cli({"set", "-p", Port(*sim), "--set", "BPS=115200", "--set", "ID=3", "--set",
                          "XH=断开循环播放(H)", "--set", "CY=yes"});
  ASSERT_EQ(set.code, 0) << set.out.toStdString() << set.err.toStdString();
  const CliRun read = Cli({"read-config", "--port", Port(*sim)});
  ASSERT_EQ(read.code, 0) << read.err.toStdString();
  EXPECT_TRUE(read.out.contains("baud rate:         115200 BPS")) << read.out.toStdString();
  EXPECT_TRUE(read.out.contains("device ID:         3")) << read.out.toStdString();
  // read-config shows the XH setting under a different label, followed by its code in parentheses.
  EXPECT_TRUE(read.out.contains("OPEN KEEP(H) (3)")) << read.out.toStdString();
  EXPECT_TRUE(read.out.contains("no sampling while playing: yes"));
  EXPECT_EQ(Cli({"play", "--port", Port(*sim), "7"}).code, 0);
  EXPECT_TRUE(sim->WaitForLog("rx play 7", 2000));

  QTemporaryDir dir;
  QFile keys(dir.path() + "/remote.INI");
  ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
  keys.write("[zenvo_vaviz]\r\nkey1=12 34 56\r\nvadio1=3\r\ntimes1=255\r\n");
  keys.close();
  // The file was written as remote.INI and is named here as remote.ini. Because the run must end
  // with 0, the file has to be found even though only the case differs.
  const CliRun load = Cli({"keys", "--port", Port(*sim), "--load", dir.path() + "/remote.ini"});
  ASSERT_EQ(load.code, 0) << load.out.toStdString() << load.err.toStdString();
  const CliRun table = Cli({"keys", "--port", Port(*sim), "--read"});
  ASSERT_EQ(table.code, 0) << table.err.toStdString();
  const QStringList rows = table.out.split('\n', Qt::SkipEmptyParts);
  // Reading the keys back gives one row for each of the 64 keys.
  ASSERT_EQ(rows.size(), 64);
  // The first row shows key 1's number, its three code bytes, and its vadio and times values from
  // the file.
  EXPECT_EQ(rows[0].simplified(), "1 12 34 56 3 255");
}

TEST(Cli, AConfigurationIsWrittenOnlyWhenItReadsBack) {
  Folder folder(false);
  QTemporaryDir dir;
  QFile keys(dir.path() + "/remote.INI");
  ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
  keys.write("[zenvo_vaviz]\r\nkey1=12 34 56\r\nvadio1=3\r\ntimes1=255\r\n");
  keys.close();
  struct Case {
    const char* what;
    QStringList args;  // the port goes after the command
    bool answersReads;
    int code;
  };
  const QString silentErase =
      "configuration not confirmed: the module did not confirm the erase of the configuration "
      "sector; the module did not answer the read of 0x000000";
  // When reads are answered, the module returns zeros, so the first byte read back differs from
  // what was written.
  const QString holds = "configuration not confirmed: the module holds 0x00 at 0x000000, should be";
  // A module that answers only the handshake gives code 4. A module that answers erases and reads
  // but returns zeros gives code 6.
  const QList<Case> cases = {
      {"set, a module that answers the handshake only", {"set", "--set", "BPS=115200"}, false, 4},
      {"set, a module that reads back other bytes", {"set", "--set", "BPS=115200"}, true, 6},
      {"download --configure, handshake only",
       {"download", "--configure", "--set", "BPS=115200", folder.Path()},
       false,
       4},
      {"keys --load, other bytes", {"keys", "--load", dir.path() + "/remote.INI"}, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Erases and reads are answered together or not at all, which matches the two messages above.
    FaultyModule module(c.answersReads, c.answersReads);
    QStringList args = c.args;
    // Inserting the port and then --port at position 1 gives the order: command, --port, port, and
    // then the remaining arguments.
    args.insert(1, module.Port());
    args.insert(1, "--port");
    const CliRun r = Cli(args, 30000);
    EXPECT_EQ(r.code, c.code) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.answersReads ? holds : silentErase)) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("configuration written")) << r.out.toStdString();
    // Nothing of the audio goes to a module that does not hold its configuration.
    EXPECT_EQ(module.Frames(0x08), 0);
  }
}

TEST(Cli, BatchWritesAModuleAgainUntilItHoldsItsConfiguration) {
  // This module confirms erases but always reads back zeros, so the configuration never matches.
  FaultyModule module(true, true);
  Folder folder(false);
  QProcess p;
  // batch tries the same module again after each failure, so the test reads output until it sees
  // at least two mismatches.
  p.start(QStringLiteral(QV_CLI_PATH),
          {"batch", "--port", module.Port(), "--set", "BPS=115200", folder.Path()});
  QString out;
  // Output is read in steps of up to 100 ms, for at most about 20 seconds.
  for (int i = 0; i < 200 && out.count("configuration mismatch") < 2; ++i) {
    p.waitForReadyRead(100);
    out += QString::fromLocal8Bit(p.readAllStandardOutput());
  }
  // SIGINT stops batch, which otherwise keeps retrying for ever.
  kill(static_cast<pid_t>(p.processId()), SIGINT);
  p.waitForFinished(10000);
  EXPECT_GE(out.count("configuration mismatch"), 2) << out.toStdString();
  // The module never held its configuration, so the run must not report anything as finished.
  EXPECT_FALSE(out.contains("3_finished")) << out.toStdString();
  EXPECT_EQ(module.Frames(0x08), 0);
}

TEST(Cli, ConnectsPlaysAndSetsBehindALineThatEchoes) {
  SimOptions o;
  // With echo on, every byte the tool sends comes back to it before the reply does.
  o.echo = true;
  auto sim = Sim(o);
  const CliRun play = Cli({"play", "--port", Port(*sim), "7"});
  EXPECT_EQ(play.code, 0) << play.err.toStdString();
  EXPECT_TRUE(sim->WaitForLog("rx play 7", 2000));
  const CliRun set = Cli({"set", "--port", Port(*sim), "--set", "BPS=115200", "--set", "ID=3"});
  EXPECT_EQ(set.code, 0) << set.out.toStdString() << set.err.toStdString();
  EXPECT_TRUE(set.out.contains("configuration written and read back")) << set.out.toStdString();
  // Bytes 1 and 2 of the flash must hold what the configuration for BPS=115200 and ID=3 writes.
  EXPECT_EQ(sim->ReadFlash(1, 2), (Bytes{0xFA, 0x03}));
}

TEST(Cli, NothingIsSentWhenNoFileWouldBeStoredOrWithStrictWhenOneWouldNot) {
  auto sim = Sim();
  QTemporaryDir dir;
  std::string error;
  // This folder has only a stereo WAV and a text file, so every file is refused.
  ASSERT_TRUE(WriteFileBytes((dir.path() + "/stereo.wav").toStdString(),
                             MakeWav(2, 11025, 16, PatternBytes(300)), &error));
  ASSERT_TRUE(WriteFileBytes((dir.path() + "/notes.txt").toStdString(), {'h', 'i'}, &error));
  // The mixed folder stores two files, but with --strict the single refused file is enough to stop
  // the run.
  Folder mixed;  // a.wav, the stereo b.wav, c.wav
  struct Case {
    QStringList args;
    const char* says;
  };
  const QList<Case> cases = {
      {{"download", "--port", Port(*sim), dir.path()}, "every file is refused"},
      {{"download", "--port", Port(*sim), "--configure", "--set", "BPS=9600", dir.path()},
       "every file is refused"},
      {{"download", "--port", Port(*sim), "--strict", mixed.Path()}, "--strict: 1 file(s)"},
      {{"batch", "--port", Port(*sim), "--strict", mixed.Path()}, "--strict: 1 file(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliRun r = Cli(c.args, 30000);
    // Each case must end with code 5 before anything is sent.
    EXPECT_EQ(r.code, 5) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("b.wav  not stored: stereo") || r.err.contains("stereo.wav"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("nothing was sent")) << r.err.toStdString();
  }
  // Not even a handshake: what the module held is untouched.
  EXPECT_TRUE(sim->LogLines().empty()) << sim->LogLines().front();
}

TEST(Cli, FilesPastThe255thAreNotStoredAndSaySo) {
  auto sim = Sim();
  QTemporaryDir dir;
  for (int i = 1; i <= 257; ++i) {
    // With no audio, each of the 257 files adds only an index entry.
    WavLayout empty;  // no audio: the run is all index entries
    std::string error;
    // The names are zero-padded to three digits (f001 to f257), so sorting by name matches the
    // numbers.
    ASSERT_TRUE(WriteFileBytes(
        QStringLiteral("%1/f%2.wav").arg(dir.path()).arg(i, 3, 10, QLatin1Char('0')).toStdString(),
        BuildWav(empty), &error));
  }
  const CliRun r = Cli({"download", "--port", Port(*sim), dir.path()});
  EXPECT_EQ(r.code, 5) << r.err.toStdString();
  // Segment 255 is the last one stored; the 256th and 257th files are reported as not stored.
  EXPECT_TRUE(r.out.contains("segment 255  f255.wav  stored  0 B")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("f256.wav  not stored: past the 255th file")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("f257.wav  not stored: past the 255th file")) << r.out.toStdString();
  // Byte 0x1001 is the index's header count, and it must be 255, the number of files actually
  // stored.
  EXPECT_EQ(sim->ReadFlash(0x1001, 1)[0], 255);  // the header counts what is stored
}

TEST(Cli, PortsRunAtOnceAndTheWorstCodeWins) {
  auto a = Sim();
  auto b = Sim();
  SimOptions o;
  o.silent = true;
  // A silent module gives code 4, which is the worst code among the four ports.
  auto mute = Sim(o);  // no module answers: 4
  Folder folder(false);
  // The 40000-byte file keeps both transfers running long enough to see them overlap.
  folder.Add("d.wav", 22050, 16, 40000);
  QProcess p;
  // Done, no module (4), a port that cannot be opened (3), done: the worst is 4, whatever the
  // order the ports end in.
  p.start(QStringLiteral(QV_CLI_PATH), {"download", "-p", Port(*a), "-p", Port(*mute), "-p",
                                        "ttyNoSuchPort9", "-p", Port(*b), folder.Path()});
  // Each run ends with the empty entry of segment 255. Run one after the other, the first
  // would have written it before the second took its first block.
  auto started = [](const SimServer& s) { return s.WaitForLog("rx block", 30000); };
  // The check looks for a log line that starts with the write to 0x001FF0, which is segment 255's
  // entry and the last step of a run.
  auto ended = [](const SimServer& s) {
    for (const std::string& line : s.LogLines())
      if (line.rfind("rx write 001FF0", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(started(*a));
  ASSERT_TRUE(started(*b));
  // Both modules have started receiving blocks and neither has finished, which shows the two ports
  // are served at the same time.
  EXPECT_FALSE(ended(*a));
  EXPECT_FALSE(ended(*b));
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  // The exit code is 4 and not 3, so the worst code wins whichever order the ports end in.
  EXPECT_EQ(p.exitCode(), 4) << out.toStdString() << p.readAllStandardError().toStdString();
  EXPECT_TRUE(ended(*a) && ended(*b));
  for (const SimServer* s : {a.get(), b.get()})
    EXPECT_EQ(qvtest::FirstDifference(s->FlashImage(), folder.Expected(s->FlashImage().size())),
              "");
  EXPECT_TRUE(out.contains(QRegularExpression("ttyNoSuchPort9\\s+port error")))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression(Port(*mute) + "\\s+no module"))) << out.toStdString();
}

TEST(Cli, TheConventionsOfFlashingTools) {
  // A version from each program.
  std::vector<const char*> programs = {QV_CLI_PATH, QV_SIM_PATH};
#ifdef QV_REC_PATH
  // The recording program is checked only in builds where QV_REC_PATH is defined.
  programs.push_back(QV_REC_PATH);
#endif
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    QProcess v;
    v.start(QString::fromUtf8(program), {"--version"});
    ASSERT_TRUE(v.waitForFinished(30000));
    EXPECT_EQ(v.exitCode(), 0);
    // The trimmed output must be the program's file name, one space and QV_VERSION, which is
    // joined to the space at compile time.
    EXPECT_EQ(QString::fromLocal8Bit(v.readAllStandardOutput()).trimmed(),
              QFileInfo(QString::fromUtf8(program)).fileName() + " " QV_VERSION);
  }
  // help COMMAND is COMMAND --help; set's help names every key and what it takes.
  EXPECT_EQ(Cli({"help", "download"}).out, Cli({"download", "--help"}).out);
  const CliRun setHelp = Cli({"help", "set"});
  EXPECT_EQ(setHelp.code, 0);
  for (const char* text : {"OPEN_STOPn, n = 1 … 8", "NOT_Key_Ctrl_Same",
                           "11  Key Board3  |  智能键盘", "0 … 63", "57600, 115200", "keyvaluen"})
    EXPECT_TRUE(setHelp.out.contains(QString::fromUtf8(text))) << text;

  // The port from QV_REC_PORT, said on standard error; --port wins over it.
  auto sim = Sim();
  Folder folder(false);
  // Runs qv_cli with QV_REC_PORT set and returns its exit code and both outputs.
  auto withEnv = [](const QString& port, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_REC_PORT", port);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QV_CLI_PATH), args);
    p.waitForFinished(60000);
    return CliRun{p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                  QString::fromLocal8Bit(p.readAllStandardError())};
  };
  // No -p is given, so the port can only come from the environment.
  CliRun r = withEnv(Port(*sim), {"read-config"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("using " + Port(*sim) + " (from QV_REC_PORT)")) << r.err.toStdString();
  // The port in the environment does not exist, so code 0 shows that -p overrides it.
  r = withEnv("ttyNoSuchPort9", {"read-config", "-p", Port(*sim)});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();

  // -q: results and errors only; -v: where each file goes too.
  r = Cli({"download", "-q", "--port", Port(*sim), "--verify", folder.Path()});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // With -q, a successful run prints nothing on standard output.
  EXPECT_EQ(r.out, "");
  r = Cli({"download", "-v", "--port", Port(*sim), folder.Path()});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // With -v, each file's address range is shown. a.wav starts at 0x002000 and holds 6000 (0x1770)
  // bytes, so the range ends at 0x003770.
  EXPECT_TRUE(r.out.contains("segment 1  a.wav  format 2  0x002000 … 0x003770"))
      << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("segment 1  a.wav  stored")) << r.out.toStdString();
}

TEST(Cli, TheCtrlCMessageStartsItsOwnLine) {
  auto sim = Sim();
  Folder folder(false);
  folder.Add("d.wav", 22050, 16, 60000);
  // Because the tool writes to a pseudo-terminal, it sees a terminal and draws its progress bar.
  qvtest::Pty terminal;
  ASSERT_FALSE(terminal.slave.empty());
  QProcess p;
  p.setStandardOutputFile(QString::fromStdString(terminal.slave));
  p.setStandardErrorFile(QString::fromStdString(terminal.slave));
  p.start(QStringLiteral(QV_CLI_PATH), {"download", "--port", Port(*sim), folder.Path()});
  std::string shown;
  // The progress bar is being drawn on the terminal.
  for (int i = 0; i < 300 && shown.find("d.wav") == std::string::npos; ++i) {
    const std::vector<uint8_t> got = terminal.Drain(100);
    shown.append(got.begin(), got.end());
  }
  // "\033[K" clears to the end of the line, so each progress update redraws the current line.
  ASSERT_NE(shown.find("\033[K[3/3] d.wav"), std::string::npos) << shown;
  kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 7);
  const std::vector<uint8_t> rest = terminal.Drain(500);
  shown.append(rest.begin(), rest.end());
  const size_t message = shown.find("qv_cli: stopped");
  ASSERT_NE(message, std::string::npos) << shown;
  // The byte before the message must be a newline, so the message does not run on from a
  // half-drawn progress bar.
  EXPECT_EQ(shown[message - 1], '\n') << shown;
  const size_t line = shown.find("segment 3  d.wav  not complete: stopped at");
  ASSERT_NE(line, std::string::npos) << shown;
  // The report of the segment that was not completed must also start on its own line.
  EXPECT_EQ(shown[line - 1], '\n') << shown;
}

int main(int argc, char** argv) {
  // The application object is created before any test runs, so the Qt classes the tests use have
  // one.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
