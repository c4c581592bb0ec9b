// The serial port contract, on pseudo-terminals: the test holds the master side, the tool
// opens the slave side as it would open a USB adapter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "link/LineSpeed.h"
#include "link/Sub_uart.h"
#include "tests/support/Pty.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

using qvtest::Pty;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class SubUart : public ::testing::Test {
 protected:
  void TearDown() override { UartClose(); }
};

}  // namespace

TEST_F(SubUart, ClosedPortOperationsReturnZeroAtOnce) {
  UartClose();
  uint8_t buf[kUartQueueSize];
  const uint8_t frame[] = {0xC0, 0x06, 0x04, 0x00};
  const auto t0 = Clock::now();
  EXPECT_EQ(UartRead(buf), 0u);
  EXPECT_EQ(UartWrite(frame, sizeof frame), 0u);
  EXPECT_STREQ(UartLastError(), "the port is not open");
  EXPECT_EQ(UartBytesWaiting(), 0u);
  EXPECT_FALSE(UartIsOpen());
  EXPECT_LT(MsSince(t0), 20.0);
}

TEST_F(SubUart, OpenTwiceKeepsTheFirstPort) {
  Pty a, b;
  ASSERT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 1u);
  EXPECT_EQ(UartBaud(), 115200u);
  EXPECT_EQ(GetLineSpeed(a.master), 115200u);
  // Another name and speed: still success, still the first port at its first speed.
  EXPECT_EQ(UartOpen(b.slave.c_str(), 9600, 8), 1u);
  EXPECT_EQ(UartBaud(), 115200u);
  const uint8_t frame[] = {0xC0, 0x06, 0x04, 0x00};
  EXPECT_EQ(UartWrite(frame, 4), 4u);
  EXPECT_EQ(a.Drain().size(), 4u);
  EXPECT_TRUE(b.Drain(50).empty());
  // After a close the next open starts afresh.
  UartClose();
  ASSERT_EQ(UartOpen(b.slave.c_str(), 460800, 8), 1u);
  EXPECT_EQ(UartBaud(), 460800u);
  EXPECT_EQ(GetLineSpeed(b.master), 460800u);
}

TEST_F(SubUart, LineRunsAtTheBaudRateBothWays) {
  Pty a;  // starts at the driver's default, 38400
  for (const uint32_t baud : {115200u, 9600u, 460800u}) {
    SCOPED_TRACE(baud);
    ASSERT_EQ(UartOpen(a.slave.c_str(), baud, 8), 1u);
    EXPECT_EQ(GetLineSpeed(a.master), baud);
    EXPECT_EQ(GetInputLineSpeed(a.master), baud);
    UartClose();
  }
}

TEST_F(SubUart, OpenFailuresKeepTheirCause) {
  Pty a;
  char file[] = "/tmp/qv_not_a_port_XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string longName = "/dev/" + std::string(5000, 'x');
  struct Case {
    std::string name;
    uint32_t baud;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", 115200, "no port name given"},
      {"ttyNoSuchPort9", 115200, "/dev/ttyNoSuchPort9: No such file or directory"},
      {"COM3(used)", 115200, "/dev/COM3(used): No such file or directory"},
      {file, 115200, std::string(file) + ": not a serial port (not a terminal device)"},
      {a.slave + "(used)", 115200, a.slave + "(used): No such file or directory"},
      {longName, 115200, "the port name is too long"},
      {a.slave, 0, a.slave + ": no baud rate given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(UartOpen(c.name.c_str(), c.baud, 8), 0u);
    EXPECT_FALSE(UartIsOpen());
    EXPECT_EQ(UartLastError(), c.error);
  }
  unlink(file);
  // A failed open leaves nothing behind: the next one succeeds, and says nothing went wrong.
  EXPECT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 1u);
  EXPECT_STREQ(UartLastError(), "");
}

TEST_F(SubUart, ProbeTellsFreeAbsentAndInUse) {
  Pty a;
  EXPECT_EQ(UartProbeName(a.slave.c_str()), ProbeFree);
  EXPECT_EQ(UartProbeName("ttyNoSuchPort9"), ProbeAbsent);
  EXPECT_EQ(UartProbeName("COM3(used)"), ProbeAbsent);

  // Held by this program's own open port.
  ASSERT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 1u);
  EXPECT_EQ(UartProbeName(a.slave.c_str()), ProbeInUse);
  // Probing never disturbs the open port.
  const uint8_t frame[] = {0xC0, 0x06, 0x04, 0x00};
  EXPECT_EQ(UartWrite(frame, 4), 4u);
  EXPECT_EQ(a.Drain().size(), 4u);
  UartClose();
  EXPECT_EQ(UartProbeName(a.slave.c_str()), ProbeFree);

  // Held by another process.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(a.slave.c_str(), O_RDWR | O_NOCTTY);
    flock(fd, LOCK_EX);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(UartProbeName(a.slave.c_str()), ProbeInUse);
  EXPECT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 0u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  // Held in exclusive mode by a program that takes no lock.
  const int fd = open(a.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
  EXPECT_EQ(UartProbeName(a.slave.c_str()), ProbeInUse);
  ioctl(fd, TIOCNXCL);
  close(fd);
  EXPECT_EQ(UartProbeName(a.slave.c_str()), ProbeFree);
}

TEST_F(SubUart, PortInExclusiveModeIsNotOpened) {
  // Another program holds the port in exclusive mode and takes no lock. Root passes exclusive
  // mode at open(); the tool must keep out all the same.
  Pty a;
  const int holder = open(a.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  EXPECT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 0u);
  EXPECT_FALSE(UartIsOpen());
  // Anyone but root is turned away by open() itself.
  EXPECT_EQ(std::string(UartLastError()),
            a.slave + (geteuid() == 0 ? ": another program holds the port in exclusive mode"
                                      : ": the port is in use by another program or session "
                                        "(Device or resource busy)"));
  // The refused open leaves the other program's exclusive mode alone.
  int excl = 0;
  ASSERT_EQ(ioctl(holder, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 1);
  ioctl(holder, TIOCNXCL);
  close(holder);
  EXPECT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 1u);
}

namespace {

// Runs probe and open on each path as a user without rights to the serial ports (root drops to
// nobody in a child process); returns "probe result|LastError" per path.
std::vector<std::string> ProbeAndOpenAsPlainUser(const std::vector<std::string>& paths) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (geteuid() == 0) {
      const struct passwd* pw = getpwnam("nobody");
      const uid_t uid = pw ? pw->pw_uid : 65534;
      const gid_t gid = pw ? pw->pw_gid : 65534;
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    }
    std::string report;
    for (const std::string& p : paths) {
      SerialPort port;
      const unsigned probe = UartProbeName(p.c_str());
      const bool opened = port.Open(p.c_str(), 115200, 8);
      report += std::to_string(probe) + "|" + (opened ? "opened" : port.LastError()) + "\n";
    }
    const bool ok =
        write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(ok ? 0 : 1);
  }
  close(out[1]);
  std::string all;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST_F(SubUart, NoPermissionIsToldApartFromInUse) {
  // Nobody holds the first port, but the user may not use it (as when not in the dialout group).
  Pty denied;
  ASSERT_EQ(chmod(denied.slave.c_str(), 0000), 0);
  // The second is open to everyone but held in exclusive mode by another program: a plain
  // user's open() is refused as busy.
  Pty held;
  ASSERT_EQ(chmod(held.slave.c_str(), 0666), 0);
  const int holder = open(held.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);

  const std::vector<std::string> got = ProbeAndOpenAsPlainUser({denied.slave, held.slave});
  ioctl(holder, TIOCNXCL);
  close(holder);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            std::to_string(ProbeNoPermission) +
                "|permission denied: the user is not allowed to use this port (add the user to "
                "the dialout group: sudo usermod -aG dialout $USER, then log in again)");
  EXPECT_EQ(got[1],
            std::to_string(ProbeInUse) + "|" + held.slave +
                ": the port is in use by another program or session (Device or resource busy)");
}

TEST_F(SubUart, ReadReturnsAtOnceWithWhatHasArrived) {
  Pty a;
  ASSERT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 1u);
  static uint8_t buf[kUartQueueSize];
  auto t0 = Clock::now();
  EXPECT_EQ(UartRead(buf), 0u);
  EXPECT_LT(MsSince(t0), 20.0);

  // Every byte value passes unchanged (no flow control, no translation).
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(write(a.master, all.data(), all.size()), 256);
  std::vector<uint8_t> got;
  t0 = Clock::now();
  while (got.size() < 256 && MsSince(t0) < 1000) {
    const uint32_t n = UartRead(buf);
    got.insert(got.end(), buf, buf + n);
    usleep(1000);
  }
  EXPECT_EQ(got, all);
}

TEST_F(SubUart, WriteMovesInStepWithTheLine) {
  Pty a;
  ASSERT_EQ(UartOpen(a.slave.c_str(), 9600, 8), 1u);
  std::vector<uint8_t> block(240, 0x55);
  // 2 x 240 bytes at 9600 baud take 500 ms on a real line.
  const auto t0 = Clock::now();
  EXPECT_EQ(UartWrite(block.data(), 240), 240u);
  EXPECT_EQ(UartWrite(block.data(), 240), 240u);
  const double ms = MsSince(t0);
  EXPECT_GE(ms, 490.0);
  EXPECT_LT(ms, 800.0);
  EXPECT_EQ(a.Drain().size(), 480u);
}

TEST_F(SubUart, WriteThatCannotDrainReturnsWithinItsBound) {
  Pty a;  // nobody reads the master: the pseudo-terminal fills up
  ASSERT_EQ(UartOpen(a.slave.c_str(), 460800, 8), 1u);
  std::vector<uint8_t> big(1 << 20, 0xAA);
  const auto t0 = Clock::now();
  const uint32_t n = UartWrite(big.data(), static_cast<uint32_t>(big.size()));
  const double ms = MsSince(t0);
  EXPECT_LT(n, big.size());
  EXPECT_GE(ms, 900.0);
  EXPECT_LT(ms, 1500.0);
  EXPECT_EQ(UartLastError(), "write cut after 1000 ms: " + std::to_string(n) + " of " +
                                 std::to_string(big.size()) + " bytes left the PC");
}

TEST_F(SubUart, WriteAfterOneReturnedAtItsBoundWaitsForTheBacklog) {
  Pty a;
  ASSERT_EQ(UartOpen(a.slave.c_str(), 9600, 8), 1u);
  // 1440 bytes take 1500 ms at 9600 baud: the write returns at its 1000 ms bound with 500 ms
  // of them still on the line. The next 96 bytes (100 ms) go out after those.
  std::vector<uint8_t> block(1440, 0x55);
  auto t0 = Clock::now();
  EXPECT_EQ(UartWrite(block.data(), 1440), 1440u);
  EXPECT_LT(MsSince(t0), 1300.0);
  t0 = Clock::now();
  EXPECT_EQ(UartWrite(block.data(), 96), 96u);
  const double ms = MsSince(t0);
  EXPECT_GE(ms, 550.0);
  EXPECT_LT(ms, 900.0);
  EXPECT_EQ(a.Drain().size(), 1536u);
}

TEST_F(SubUart, WriteAfterACutOneWaitsForTheBacklog) {
  Pty a;  // nobody reads the master until the first write has given up
  ASSERT_EQ(UartOpen(a.slave.c_str(), 9600, 8), 1u);
  std::vector<uint8_t> big(1 << 20, 0xAA);
  const uint32_t handed = UartWrite(big.data(), static_cast<uint32_t>(big.size()));
  ASSERT_LT(handed, big.size());
  // What the driver took is seconds of line time at 9600 baud.
  ASSERT_GT(handed, 2000u);
  EXPECT_NE(std::string(UartLastError()).find("write cut after 1000 ms"), std::string::npos);
  EXPECT_EQ(a.Drain().size(), handed);
  // The driver has room again, but the line has not: this write waits out its whole bound.
  const uint8_t frame[] = {0xC0, 0x06, 0x04, 0x00};
  const auto t0 = Clock::now();
  EXPECT_EQ(UartWrite(frame, 4), 4u);
  const double ms = MsSince(t0);
  EXPECT_GE(ms, 900.0);
  EXPECT_LT(ms, 1500.0);
  EXPECT_STREQ(UartLastError(), "");
}

TEST_F(SubUart, VanishedPortDoesNotHang) {
  auto* a = new Pty;
  ASSERT_EQ(UartOpen(a->slave.c_str(), 115200, 8), 1u);
  delete a;  // the other end is gone, as when an adapter is pulled
  static uint8_t buf[kUartQueueSize];
  const uint8_t frame[] = {0xC0, 0x06, 0x04, 0x00};
  const auto t0 = Clock::now();
  EXPECT_EQ(UartRead(buf), 0u);
  EXPECT_EQ(UartWrite(frame, 4), 0u);
  EXPECT_STREQ(UartLastError(), "the port went away: Input/output error");
  EXPECT_EQ(UartBytesWaiting(), 0u);
  EXPECT_LT(MsSince(t0), 1200.0);
  UartClose();
  EXPECT_FALSE(UartIsOpen());
}

TEST_F(SubUart, EachLineIsItsOwnPort) {
  Pty a, b;
  SerialPort slow, fast;
  ASSERT_TRUE(slow.Open(a.slave, 9600));
  ASSERT_TRUE(fast.Open(b.slave.c_str(), 460800, 8));
  EXPECT_EQ(slow.Baud(), 9600u);
  EXPECT_EQ(fast.Baud(), 460800u);
  EXPECT_EQ(GetLineSpeed(a.master), 9600u);
  EXPECT_EQ(GetLineSpeed(b.master), 460800u);
  EXPECT_FALSE(UartIsOpen());  // the process-wide port is another one

  // The slow line stays busy 500 ms after its write returns; the fast one does not wait for it.
  std::vector<uint8_t> block(1440, 0x11);
  EXPECT_EQ(slow.Write(block.data(), 1440), 1440u);
  const auto t0 = Clock::now();
  EXPECT_EQ(fast.Write(block.data(), 46), 46u);
  EXPECT_LT(MsSince(t0), 300.0);
  EXPECT_EQ(a.Drain().size(), 1440u);
  EXPECT_EQ(b.Drain().size(), 46u);

  // A line one session holds is in use for every other.
  SerialPort other;
  EXPECT_FALSE(other.Open(a.slave, 115200));
  // Root passes exclusive mode and meets the lock; anyone else is turned away by open().
  EXPECT_EQ(other.LastError(),
            a.slave + ": the port is in use by another program or session " +
                (geteuid() == 0 ? "(it is locked)" : "(Device or resource busy)"));
  EXPECT_EQ(UartProbeName(a.slave.c_str()), ProbeInUse);
  slow.Close();
  EXPECT_TRUE(other.Open(a.slave, 115200));
  EXPECT_EQ(other.LastError(), "");
}

TEST(UartDevicePath, Names) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"ttyUSB0", "/dev/ttyUSB0"}, {"/dev/pts/7", "/dev/pts/7"},      {"COM1", "/dev/ttyS0"},
      {"COM12", "/dev/ttyS11"},    {"COM3(used)", "/dev/COM3(used)"}, {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(UartDevicePath(c.name, out, sizeof out), c.path) << c.name;
  }
  char tiny[8];
  EXPECT_STREQ(UartDevicePath("ttyUSB0", tiny, sizeof tiny), "");
}
