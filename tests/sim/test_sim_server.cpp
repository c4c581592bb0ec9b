// The simulated module in-process on a real pseudo-terminal, talked to the way the tool does.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "link/Frames.h"
#include "link/LineSpeed.h"
#include "link/Sub_uart.h"
#include "sim/SimControl.h"
#include "sim/SimServer.h"
#include "tests/sim/ToolPort.h"

namespace qv {
namespace {

using simtest::Cat;
using simtest::NowMs;
using simtest::ToolPort;

double CpuMs() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct Server {
  explicit Server(SimOptions options = {}) : sim(options) {
    std::string error;
    started = sim.Start(&error);
    EXPECT_TRUE(started) << error;
  }
  SimServer sim;
  bool started = false;
};

TEST(SimServer, AToolThatWasKilledDoesNotLockTheModuleAway) {
  Server s;
  // A tool held the port in exclusive mode and died without giving it back.
  const int fd = ::open(s.sim.DevicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
  ::close(fd);
  SerialPort port;
  const int64_t t0 = NowMs();
  while (!port.Open(s.sim.DevicePath(), 115200) && NowMs() - t0 < 2000) usleep(20000);
  EXPECT_TRUE(port.IsOpen()) << port.LastError();
  // A tool that is alive keeps it: a second one is refused.
  SerialPort second;
  usleep(300000);
  EXPECT_FALSE(second.Open(s.sim.DevicePath(), 115200));
}

TEST(SimServer, ServesADownloadLikeTheTool) {
  SimOptions options;
  options.flashSize = 64 * 1024;
  Server s(options);
  ASSERT_TRUE(s.started);
  EXPECT_EQ(s.sim.DevicePath().rfind("/dev/", 0), 0u) << s.sim.DevicePath();
  ToolPort port(s.sim.DevicePath());
  ASSERT_TRUE(port.IsOpen());

  ASSERT_TRUE(port.Write(BuildHandshake()));
  EXPECT_EQ(port.Read(5), (Bytes{0xC0, 0x06, 0x05, 0x00, 0x18}));

  // Erase, then the sector's first block before waiting for the erase reply; the block's data
  // goes out as a write of its own, as the tool sends it.
  Bytes block(240);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  const int64_t t0 = NowMs();
  ASSERT_TRUE(port.Write(
      Cat({BuildWriteStart(), BuildWriteEnable(), BuildWriteEnable(), BuildSectorErase(0x2000),
           BuildWriteEnable(), BuildBlockWrite(0x2000, 240)})));
  ASSERT_TRUE(port.Write(block));
  EXPECT_EQ(port.Read(4), BuildEraseDoneReply());
  EXPECT_GE(NowMs() - t0, 40) << "the erase reply waits for the erase time";

  const Bytes entry = {1, 0, 0x20, 0, 0, 0x47, 0x10, 0x78, 1, 0, 0x20, 0, 0, 0x47, 0x10, 0x78};
  ASSERT_TRUE(port.Write(Cat({BuildWriteEnable(), BuildBlockWrite(0x20F0, 16)})));
  ASSERT_TRUE(port.Write(Bytes(16, 0x3C)));
  ASSERT_TRUE(port.Write(
      Cat({BuildWriteEnable(), BuildMemoryWrite(0x1010, entry), BuildMemoryRead(0x1010)})));
  EXPECT_EQ(port.Read(13),
            (Bytes{0xC0, 0x06, 0x0D, 0x02, 0x03, 0x00, 0x10, 0x10, 1, 0, 0x20, 0, 0}));

  EXPECT_EQ(s.sim.ReadFlash(0x2000, 240), block);
  EXPECT_EQ(s.sim.ReadFlash(0x20F0, 16), Bytes(16, 0x3C));
  EXPECT_EQ(s.sim.ReadFlash(0x1010, 16), entry);
  EXPECT_TRUE(s.sim.WaitForLog("rx block 0020F0 16", 1000));
  for (const std::string& line : s.sim.LogLines()) {
    EXPECT_EQ(line.find("error"), std::string::npos) << line;
  }
}

TEST(SimServer, OperatorCommandsReachTheLine) {
  Server s;
  ASSERT_TRUE(s.started);
  ToolPort port(s.sim.DevicePath());
  std::string error;
  ASSERT_TRUE(s.sim.Command("key 3F", &error)) << error;
  ASSERT_TRUE(s.sim.Command("remote 01 02 03", &error)) << error;
  ASSERT_TRUE(s.sim.Command("report 0x7e", &error)) << error;
  EXPECT_EQ(port.Read(17), Cat({BuildKeyPositionReply(0x3F), BuildRemoteKeyReply(1, 2, 3),
                                BuildReportReply(0x7E)}));
  EXPECT_FALSE(s.sim.Command("key", &error));
  EXPECT_FALSE(error.empty());

  // Pulled off the line: nothing is answered or sent until it is plugged back.
  ASSERT_TRUE(s.sim.Command("unplug", &error));
  ASSERT_TRUE(port.Write(BuildHandshake()));
  ASSERT_TRUE(s.sim.Command("key 01", &error));
  EXPECT_TRUE(port.ReadFor(150).empty());
  ASSERT_TRUE(s.sim.Command("plug", &error));
  ASSERT_TRUE(port.Write(BuildHandshake()));
  EXPECT_EQ(port.Read(5), BuildHandshakeReply(0x18));
}

// The tool closes and reopens its port between connects; the sim must neither hang up nor spin.
TEST(SimServer, PortCanBeClosedAndReopenedAndIdleCostsNoCpu) {
  Server s;
  ASSERT_TRUE(s.started);
  for (int round = 0; round < 2; ++round) {
    ToolPort port(s.sim.DevicePath());
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.Write(BuildHandshake()));
    EXPECT_EQ(port.Read(5), BuildHandshakeReply(0x18));
    const double cpu0 = CpuMs();
    port.ReadFor(200);
    EXPECT_LT(CpuMs() - cpu0, 40.0) << "busy while the port is open";
  }
  const double cpu0 = CpuMs();
  ::poll(nullptr, 0, 200);  // nothing holds the tool's side now
  EXPECT_LT(CpuMs() - cpu0, 40.0) << "busy while no one has the port open";
}

// With --line-rate the sim takes and gives bytes no faster than the baud rate the tool set on
// its side of the line, custom rates included.
TEST(SimServer, LineRateFollowsTheToolsBaudRate) {
  SimOptions options;
  options.lineRate = true;
  Server s(options);
  ASSERT_TRUE(s.started);
  ToolPort port(s.sim.DevicePath());
  ASSERT_TRUE(port.IsOpen());

  auto answerMs = [&](uint32_t baud) {
    EXPECT_TRUE(SetLineSpeed(port.Fd(), baud));
    const Bytes noise(200, 0x55);
    const int64_t t0 = NowMs();
    EXPECT_TRUE(port.Write(Cat({noise, BuildHandshake()})));
    EXPECT_EQ(port.Read(5, 3000), BuildHandshakeReply(0x18));
    return NowMs() - t0;
  };
  // 209 bytes at 10 bits each: 108.9 ms at 19200 baud, 4.5 ms at 460800.
  const int64_t slow = answerMs(19200);
  const int64_t fast = answerMs(460800);
  EXPECT_GE(slow, 105);
  EXPECT_LT(fast, 80);

  // Sending is paced too: 20 key reports are 100 bytes, 104 ms at 9600 baud.
  ASSERT_TRUE(SetLineSpeed(port.Fd(), 9600));
  std::string error;
  const int64_t t0 = NowMs();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.sim.Command("key 01", &error));
  EXPECT_EQ(port.Read(100, 3000).size(), 100u);
  EXPECT_GE(NowMs() - t0, 100);
}

TEST(SimServer, RefusesAnImageLargerThanTheFlash) {
  char path[] = "/tmp/qv_sim_img_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const Bytes big(8192, 0x00);
  ASSERT_EQ(write(fd, big.data(), big.size()), 8192);
  close(fd);
  SimOptions options;
  options.flashSize = 4096;
  options.imagePath = path;
  SimServer sim(options);
  std::string error;
  EXPECT_FALSE(sim.Start(&error));
  EXPECT_NE(error.find("larger"), std::string::npos) << error;
  unlink(path);
}

// The control socket's other end in-process: an answer per command, a dump named relative to
// the sender's folder written there, and a line too long for a command refused without losing
// the connection.
TEST(SimServer, ControlSocketAnswersEachCommand) {
  char dir[] = "/tmp/qv_sim_ctl_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  SimOptions options;
  options.flashSize = 8192;
  Server s(options);
  ASSERT_TRUE(s.started);
  SimControl control(s.sim);
  const std::string socket = std::string(dir) + "/ctl";
  std::string error;
  ASSERT_TRUE(control.Start(socket, &error)) << error;
  ToolPort port(s.sim.DevicePath());

  SimControlClient client;
  ASSERT_TRUE(client.Connect(socket, &error)) << error;
  std::string refusal;
  ASSERT_TRUE(client.Send("key 2A", &refusal, &error)) << error;
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(port.Read(5), BuildKeyPositionReply(0x2A));
  ASSERT_TRUE(client.Send(std::string(70000, 'k'), &refusal, &error)) << error;
  EXPECT_NE(refusal.find("too long"), std::string::npos) << refusal;
  ASSERT_TRUE(client.Send("remote 1 2", &refusal, &error)) << error;
  EXPECT_NE(refusal.find("usage: remote K1 K2 K3"), std::string::npos) << refusal;

  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  const bool sent = client.Send("dump flash.bin", &refusal, &error);
  ASSERT_EQ(chdir(before), 0);
  ASSERT_TRUE(sent) << error;
  EXPECT_EQ(refusal, "");
  std::ifstream dumped(std::string(dir) + "/flash.bin", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(dumped), std::istreambuf_iterator<char>()),
            Bytes(8192, 0xFF));

  control.Stop();
  EXPECT_FALSE(client.Send("key 01", &refusal, &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
