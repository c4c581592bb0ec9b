// The built qv_sim program: its first output line, the line protocol on the pty it names, the
// operator commands on its standard input, signals, the image file and its option checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "tests/sim/ToolPort.h"

// The child is spawned with this test's own environment.
extern char** environ;

namespace qv {
namespace {

using simtest::Cat;
using simtest::NowMs;
using simtest::ToolPort;

// Empty when QV_SIM is unset, and SetUp fails the test in that case.
std::string SimPath() {
  const char* p = std::getenv("QV_SIM");
  return p ? p : "";
}

// A file that cannot be opened reads as empty Bytes.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bounded wait for a file to reach a size (it appears whole: the sim renames it into place).
bool WaitForFile(const std::string& path, uintmax_t size, int timeoutMs) {
  // Checks every 10 ms. The error_code form of file_size does not throw while the file is still
  // missing, and any error counts as not there yet.
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == size && !ec) return true;
    if (NowMs() >= deadline) return false;
    ::poll(nullptr, 0, 10);
  }
}

// Runs one qv_sim child with its standard input, output and error on pipes. Only this object holds
// the child's pid and the three parent-side pipe ends.
class SimProcess {
 public:
  // Kills and reaps any child still running, so no process or zombie outlives the test.
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Starts SimPath() with args after it. Returns false if a pipe or posix_spawn fails.
  bool Spawn(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's ends of the three pipes become its file descriptors 0, 1 and 2.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The child closes all six original descriptors and keeps only 0 to 2. If the child kept
    // in[1], it would never see end of input after CloseStdin.
    for (int fd : {in[1], out[0], err[0], in[0], out[1], err[1]}) {
      posix_spawn_file_actions_addclose(&fa, fd);
    }
    std::vector<std::string> all = {SimPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // a.data() gives the non-const char* that posix_spawn needs. `all` must stay alive until the
    // spawn call.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argv[0] is used as a path as it stands, with no PATH search.
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends, so reads on out_ and err_ see end of file once the child
    // exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Non-blocking, so a read after poll can never stall the deadline loops.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // After a failed spawn, pid_ is -1, so Wait, Alive and the destructor leave it alone. The
    // pipes are still closed by the destructor.
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // The first line of standard output: the pty path.
  std::string FirstLine(int timeoutMs = 5000) {
    // Reads a byte at a time so nothing after the newline is consumed, leaving it for StdoutRest.
    std::string line;
    const int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      struct pollfd p {
        out_, POLLIN, 0
      };
      // The poll timeout is at least 1 ms. A timeout or an interrupted poll just rechecks the
      // deadline.
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, deadline - NowMs()))) <= 0) continue;
      char c;
      const ssize_t n = read(out_, &c, 1);
      // End of file before a newline gives "", the same as a timeout.
      if (n <= 0) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return "";
  }

  // A single write. A partial write counts as failure.
  bool Send(const std::string& text) {
    return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The child sees end of input. Setting -1 keeps the destructor from closing the descriptor
  // again.
  void CloseStdin() {
    close(in_);
    in_ = -1;
  }

  // What the program wrote to standard error until it holds text, or until timeoutMs.
  std::string StderrUntil(const std::string& text, int timeoutMs) {
    // stderr_ keeps everything read in earlier calls, so text found before is found again. The
    // whole collected text is returned, not just up to text.
    const int64_t deadline = NowMs() + timeoutMs;
    while (stderr_.find(text) == std::string::npos && NowMs() < deadline) {
      struct pollfd p {
        err_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, deadline - NowMs()))) <= 0) continue;
      char buf[512];
      const ssize_t n = read(err_, buf, sizeof buf);
      if (n <= 0) break;
      stderr_.append(buf, static_cast<size_t>(n));
    }
    return stderr_;
  }
  // Collects standard output until timeoutMs passes or the pipe reaches end of file. For a program
  // that has already exited, that happens as soon as its output is drained.
  std::string StdoutRest(int timeoutMs) {
    std::string text;
    const int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      struct pollfd p {
        out_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, deadline - NowMs()))) <= 0) continue;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

  // waitpid with WNOHANG returns 0 only while the child still runs.
  bool Alive() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }

  // Exit code after the program ends by itself (or after sig), -1 if it does not within timeoutMs.
  int Wait(int timeoutMs, int sig = 0) {
    // Returns -1 at once if there is no child, for example after a failed spawn or an earlier
    // successful Wait.
    if (pid_ <= 0) return -1;
    // The signal is sent once, before polling starts.
    if (sig) kill(pid_, sig);
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      const pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        // A death by signal maps to 128 plus the signal, as shells report it. SIGKILL (9) gives
        // 137, which the leftover-socket test expects.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
      }
      if (NowMs() >= deadline) return -1;
      ::poll(nullptr, 0, 5);
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = 0;
  // Everything read from standard error so far, shared by all StderrUntil calls.
  std::string stderr_;
};

// Each test gets a fresh temporary folder for logs, images, dumps and sockets. TearDown removes
// the folder.
class SimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SimPath().empty()) << "QV_SIM must name the built qv_sim (ctest sets it)";
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created folder's name.
    char tmpl[] = "/tmp/qv_simproc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Starts the program and opens its pty like the tool.
  void Start(const std::vector<std::string>& args) {
    ASSERT_TRUE(sim_.Spawn(args));
    const std::string device = sim_.FirstLine();
    // rfind with position 0 tests only for the prefix, so the first line must be a device path.
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << "first line: '" << device << "'";
    port_ = std::make_unique<ToolPort>(device);
    ASSERT_TRUE(port_->IsOpen()) << device;
  }

  // Writes the request frames, then reads exactly replyBytes from the pty.
  Bytes Ask(const Bytes& frames, size_t replyBytes) {
    EXPECT_TRUE(port_->Write(frames));
    return port_->Read(replyBytes);
  }

  std::string dir_;
  SimProcess sim_;
  std::unique_ptr<ToolPort> port_;
};

TEST_F(SimProgram, AnswersTheHandshakeAndReadsBackWhatWasWritten) {
  Start({});
  // The last reply byte is the firmware value. It is 0x18 by default and follows --firmware in the
  // next test.
  EXPECT_EQ(Ask({0xC0, 0x06, 0x04, 0x00}, 5), (Bytes{0xC0, 0x06, 0x05, 0x00, 0x18}));
  const Bytes data = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
  // The read at 0x000103 returns data[3..7]: 0x43 0x54 0x65 0x76 0x87. This shows the write landed
  // at 0x000100.
  EXPECT_EQ(
      Ask(Cat({BuildWriteEnable(), BuildMemoryWrite(0x000100, data), BuildMemoryRead(0x000103)}),
          13),
      (Bytes{0xC0, 0x06, 0x0D, 0x02, 0x03, 0x00, 0x01, 0x03, 0x43, 0x54, 0x65, 0x76, 0x87}));
  // A SIGTERM ends the program with code 0.
  EXPECT_EQ(sim_.Wait(5000, SIGTERM), 0);
}

TEST_F(SimProgram, FirmwareOptionAndLogFile) {
  const std::string log = Path("sim.log");
  Start({"--firmware", "0x17", "--log", log});
  EXPECT_EQ(Ask(BuildHandshake(), 5), (Bytes{0xC0, 0x06, 0x05, 0x00, 0x17}));
  // Nothing is read back, because the refused write is only checked through the log.
  EXPECT_TRUE(port_->Write(BuildMemoryWrite(0x0100, {0x00})));  // no write-enable
  const std::string want =
      "rx handshake\nrx write 000100 1\nerror: write without write-enable at 000100\n";
  // Waiting for the exact length of want makes sure all three log lines have arrived before the
  // file is compared.
  EXPECT_TRUE(WaitForFile(log, want.size(), 3000));
  const Bytes text = ReadFile(log);
  EXPECT_EQ(std::string(text.begin(), text.end()), want);
  EXPECT_EQ(sim_.Wait(5000, SIGINT), 0);
}

TEST_F(SimProgram, DumpWritesTheFlashImage) {
  const std::string dump = Path("dump.bin");
  Start({"--flash-size", "65536"});
  const Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
  // The read reply tells that the write has been done before the dump is asked for.
  Ask(Cat({BuildWriteEnable(), BuildMemoryWrite(0x00FFFC, data), BuildMemoryRead(0)}), 13);
  ASSERT_TRUE(sim_.Send("dump " + dump + "\n"));
  // The dump holds the whole flash, 65536 bytes.
  ASSERT_TRUE(WaitForFile(dump, 65536, 3000));
  // Unwritten flash reads 0xFF. The four written bytes start at 0xFFFC, the last 4 of 65536, hence
  // want.end() - 4.
  Bytes want(65536, 0xFF);
  std::copy(data.begin(), data.end(), want.end() - 4);
  EXPECT_EQ(ReadFile(dump), want);
  EXPECT_EQ(sim_.Wait(5000, SIGTERM), 0);
}

TEST_F(SimProgram, ImageIsLoadedAndWrittenBackOnEitherSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    const std::string image = Path(sig == SIGTERM ? "term.bin" : "int.bin");
    // A 3-byte image, far smaller than the 8192-byte flash.
    std::ofstream(image, std::ios::binary).write("\x00\x11\x22", 3);
    SimProcess sim;
    ASSERT_TRUE(sim.Spawn({"--image", image, "--flash-size", "8192"}));
    ToolPort port(sim.FirstLine());
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.Write(BuildMemoryRead(0)));
    EXPECT_EQ(port.Read(13),
              (Bytes{0xC0, 0x06, 0x0D, 0x02, 0x03, 0, 0, 0, 0x00, 0x11, 0x22, 0xFF, 0xFF}));
    // Erasing sector 0 clears the loaded bytes, and the write puts 0x5A in the last byte, 0x1FFF =
    // 8191.
    ASSERT_TRUE(port.Write(
        Cat({BuildWriteEnable(), BuildWriteEnable(), BuildSectorErase(0), BuildWriteEnable(),
             BuildMemoryWrite(0x1FFF, {0x5A}), BuildMemoryRead(0)})));
    EXPECT_EQ(port.Read(13 + 4).size(), 17u);  // read reply and erase reply, in either order
    // The signal makes the program write the flash back over the image file before exiting with 0.
    EXPECT_EQ(sim.Wait(5000, sig), 0);
    Bytes want(8192, 0xFF);
    // Only the last byte differs from 0xFF, so the erase also reached the three loaded bytes.
    want[0x1FFF] = 0x5A;
    EXPECT_EQ(ReadFile(image), want);
  }
}

TEST_F(SimProgram, EndOfStandardInputDoesNotStopItAndBadCommandsAreReported) {
  Start({});
  // The unknown command is reported, and the next line is still carried out.
  ASSERT_TRUE(sim_.Send("bogus 1\nreport 5\n"));
  sim_.CloseStdin();
  EXPECT_EQ(port_->Read(5), BuildReportReply(0x05));
  EXPECT_NE(sim_.StderrUntil("unknown command", 3000).find("unknown command 'bogus'"),
            std::string::npos);
  // Waits 100 ms so that a program stopped by end of input would already be gone when Alive
  // checks.
  port_->ReadFor(100);
  EXPECT_TRUE(sim_.Alive());
  EXPECT_EQ(Ask(BuildHandshake(), 5), BuildHandshakeReply(0x18));
  EXPECT_EQ(sim_.Wait(5000, SIGTERM), 0);
}

// Another program giving the running module commands: `qv_sim --send SOCKET ...`, with the
// lines of input on its standard input. Its exit code and what it said on standard error.
struct Sent {
  // The exit code from Wait, -1 if the sender has not ended within 10 s.
  int code;
  std::string said;
};

Sent SendVia(const std::vector<std::string>& args, const std::string& input = "") {
  SimProcess sender;
  std::vector<std::string> all = {"--send"};
  all.insert(all.end(), args.begin(), args.end());
  EXPECT_TRUE(sender.Spawn(all));
  // Closing stdin even when there is no input tells the sender its command lines have ended.
  if (!input.empty()) {
    EXPECT_TRUE(sender.Send(input));
  }
  sender.CloseStdin();
  const int code = sender.Wait(10000);
  // Looks for a text not expected in the output, so all of standard error up to end of file, or 1
  // s, is returned.
  return {code, sender.StderrUntil("(read to the end)", 1000)};
}

TEST_F(SimProgram, ControlSocketTakesTheCommandsOfStandardInputFromOtherPrograms) {
  const std::string socket = Path("qv_sim.sock");
  Start({"--control", socket});
  struct stat st {};
  ASSERT_EQ(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the permission bits are compared, because st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only this user presses the module's keys";

  Sent sent = SendVia({socket, "key", "3F"});
  EXPECT_EQ(sent.code, 0) << sent.said;
  EXPECT_EQ(port_->Read(5), BuildKeyPositionReply(0x3F));

  // Standard input, one command a line: a refused one is named, the others are carried out.
  sent = SendVia({socket}, "remote 12 34 56\nbogus 1\nkey zz\nreport 7e\n");
  // Exit code 1 because two lines were refused, yet both valid lines still reach the line.
  EXPECT_EQ(sent.code, 1);
  EXPECT_NE(sent.said.find("unknown command 'bogus'"), std::string::npos) << sent.said;
  EXPECT_NE(sent.said.find("'zz' is not a hex byte"), std::string::npos) << sent.said;
  EXPECT_EQ(port_->Read(12), Cat({BuildRemoteKeyReply(0x12, 0x34, 0x56), BuildReportReply(0x7E)}));

  // Pulled off the line and plugged back in.
  EXPECT_EQ(SendVia({socket, "unplug"}).code, 0);
  ASSERT_TRUE(port_->Write(BuildHandshake()));
  // While unplugged, the handshake gets no answer within 150 ms.
  EXPECT_TRUE(port_->ReadFor(150).empty());
  EXPECT_EQ(SendVia({socket, "plug"}).code, 0);
  EXPECT_EQ(Ask(BuildHandshake(), 5), BuildHandshakeReply(0x18));

  EXPECT_EQ(sim_.Wait(5000, SIGTERM), 0);
  // On SIGTERM, the program removes its socket file.
  EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the socket goes with the module";
  sent = SendVia({socket, "key", "01"});
  EXPECT_EQ(sent.code, 1);
  EXPECT_NE(sent.said.find("no simulated module listens at"), std::string::npos) << sent.said;
}

TEST_F(SimProgram, ControlSocketReplacesOnlyOneAModuleLeftBehind) {
  const std::string socket = Path("qv_sim.sock");
  {
    SimProcess killed;
    ASSERT_TRUE(killed.Spawn({"--control", socket}));
    ASSERT_FALSE(killed.FirstLine().empty());
    // SIGKILL gives the program no chance to remove its socket.
    EXPECT_EQ(killed.Wait(5000, SIGKILL), 128 + SIGKILL);
  }
  struct stat st {};
  ASSERT_EQ(lstat(socket.c_str(), &st), 0) << "a killed module leaves its socket behind";
  // The stale socket with no module behind it is taken over.
  Start({"--control", socket});
  EXPECT_EQ(SendVia({socket, "key", "05"}).code, 0);
  EXPECT_EQ(port_->Read(5), BuildKeyPositionReply(0x05));

  // A live module's socket, and a file of another kind, are not taken over.
  const std::string file = Path("notes.txt");
  std::ofstream(file) << "keep me";
  // Both kinds are refused with exit code 1, and standard error names the path.
  for (const std::string& taken : {socket, file}) {
    SCOPED_TRACE(taken);
    SimProcess second;
    ASSERT_TRUE(second.Spawn({"--control", taken}));
    EXPECT_EQ(second.Wait(5000), 1);
    EXPECT_NE(second.StderrUntil(taken, 1000).find(taken), std::string::npos);
  }
  const Bytes kept = ReadFile(file);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  // The first module still owns the socket after both refusals.
  EXPECT_EQ(SendVia({socket, "key", "06"}).code, 0);
  EXPECT_EQ(port_->Read(5), BuildKeyPositionReply(0x06));
  EXPECT_EQ(sim_.Wait(5000, SIGTERM), 0);
}

TEST_F(SimProgram, BadOptionsExitWithCode2) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;  // on standard error, or standard output for --help
  } cases[] = {
      {{"--help"}, 0, "usage: qv_sim"},
      {{"--version"}, 0, "qv_sim " QV_VERSION},
      {{"--firmware", "zz"}, 2, "--firmware"},
      {{"--firmware", "100"}, 2, "--firmware"},
      {{"--firmware"}, 2, "--firmware needs a value"},
      {{"--version", "18"}, 2, "--firmware HEX"},  // the firmware has an option of its own
      {{"--help"}, 0, "a memory-read reply leaves N microseconds after the request's"},
      {{"--read-delay-us", "-5"}, 2, "--read-delay-us"},
      {{"--read-delay-us", "2000000"}, 2, "--read-delay-us"},
      {{"--read-filler=1"}, 2, "--read-filler takes no value"},
      {{"--erase-ms", "-1"}, 2, "--erase-ms"},
      {{"--erase-ms", "12ms"}, 2, "--erase-ms"},
      {{"--flash-size", "1000"}, 2, "--flash-size"},
      {{"--flash-size", "0"}, 2, "--flash-size"},
      {{"--flash-size", "33554432"}, 2, "--flash-size"},
      {{"--echo=1"}, 2, "--echo takes no value"},
      {{"--drop-erase-reply", "0"}, 2, "--drop-erase-reply"},
      {{"--drop-erase-reply", "two"}, 2, "--drop-erase-reply"},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"extra"}, 2, "unknown option 'extra'"},
      {{"--control"}, 2, "--control needs a value"},
      {{"--send"}, 2, "--send needs a socket name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SimProcess sim;
    ASSERT_TRUE(sim.Spawn(c.args));
    // --help and --version exit with 0, every check failure with 2.
    EXPECT_EQ(sim.Wait(5000), c.code);
    // Output for code 0 is read from standard output once the program has ended, and from standard
    // error otherwise.
    const std::string said = c.code == 0 ? sim.StdoutRest(1000) : sim.StderrUntil(c.says, 1000);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace qv
