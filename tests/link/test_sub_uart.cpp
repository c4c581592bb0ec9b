// The serial port contract, on pseudo-terminals: the test holds the master side, the tool
// opens the slave side as it would open a USB adapter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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

TEST_F(SubUart, OpenFailures) {
  Pty a;
  char file[] = "/tmp/qv_not_a_port_XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string longName = "/dev/" + std::string(5000, 'x');
  const std::vector<std::string> names = {"",   "ttyNoSuchPort9",   "COM3(used)",
                                          file, a.slave + "(used)", longName};
  for (const std::string& n : names) {
    SCOPED_TRACE(n.substr(0, 40));
    EXPECT_EQ(UartOpen(n.c_str(), 115200, 8), 0u);
    EXPECT_FALSE(UartIsOpen());
  }
  unlink(file);
  // A failed open leaves nothing behind: the next one succeeds.
  EXPECT_EQ(UartOpen(a.slave.c_str(), 115200, 8), 1u);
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
}

TEST_F(SubUart, VanishedPortDoesNotHang) {
  auto* a = new Pty;
  ASSERT_EQ(UartOpen(a->slave.c_str(), 115200, 8), 1u);
  delete a;  // the other end is gone, as when an adapter is pulled
  static uint8_t buf[kUartQueueSize];
  const uint8_t frame[] = {0xC0, 0x06, 0x04, 0x00};
  const auto t0 = Clock::now();
  EXPECT_EQ(UartRead(buf), 0u);
  UartWrite(frame, 4);
  EXPECT_EQ(UartBytesWaiting(), 0u);
  EXPECT_LT(MsSince(t0), 1200.0);
  UartClose();
  EXPECT_FALSE(UartIsOpen());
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
