// The tool's serial port against the simulated module: every memory exchange, checked both on the
// line (the module's replies) and in the module's flash image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/Frames.h"
#include "link/RxRing.h"
#include "link/Sub_uart.h"
#include "sim/SimServer.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

class LinkWithSim : public ::testing::Test {
 protected:
  void Start(SimOptions o = {}, uint32_t baud = 115200) {
    sim = std::make_unique<SimServer>(o);
    std::string error;
    ASSERT_TRUE(sim->Start(&error)) << error;
    ASSERT_EQ(UartOpen(sim->DevicePath().c_str(), baud, 8), 1u);
    ring.Clear();
  }
  void TearDown() override {
    UartClose();
    sim.reset();
  }

  void Send(const Bytes& b) { UartWrite(b.data(), static_cast<uint32_t>(b.size())); }

  // The next complete frame from the module, or an empty vector after timeoutMs.
  Bytes Reply(int timeoutMs = 1000) {
    const auto t0 = Clock::now();
    for (;;) {
      const uint32_t n = UartRead(rxScratch);
      for (uint32_t i = 0; i < n; ++i) ring.Append(rxScratch[i]);
      const uint8_t code = ring.Scan();
      if (code != NoFrame) {
        Bytes f;
        const uint32_t len = ring.Peek(2);
        for (uint32_t i = 0; i < len && i < ring.count; ++i) f.push_back(ring.Peek(i));
        ring.Consume(len);
        return f;
      }
      if (Clock::now() - t0 > std::chrono::milliseconds(timeoutMs)) return {};
      usleep(1000);
    }
  }

  Bytes ReadMemory(uint32_t address) {
    Send(BuildMemoryRead(address));
    const Bytes r = Reply();
    if (r.size() != 13 || r[3] != RplMemoryRead) return {};
    return Bytes(r.begin() + 8, r.end());
  }

  void Erase(uint32_t address) {
    Send(BuildWriteEnable());
    Send(BuildWriteEnable());
    Send(BuildSectorErase(address));
  }

  std::unique_ptr<SimServer> sim;
  ReceiveRing ring;
};

}  // namespace

TEST_F(LinkWithSim, Handshake) {
  Start();
  Send(BuildHandshake());
  EXPECT_EQ(Reply(), (Bytes{0xC0, 0x06, 0x05, 0x00, 0x18}));
}

TEST_F(LinkWithSim, EraseThenReadBackErased) {
  SimOptions o;
  o.eraseMs = 20;
  Start(o);
  // Program a few bytes first so the erase has something to undo.
  const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A};
  Send(BuildWriteEnable());
  Send(BuildMemoryWrite(0x003010, data));
  EXPECT_EQ(ReadMemory(0x003010), data);

  const auto t0 = Clock::now();
  Erase(0x003000);
  EXPECT_EQ(Reply(), BuildEraseDoneReply());
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(18));
  EXPECT_EQ(ReadMemory(0x003010), Bytes(5, 0xFF));
  const Bytes image = sim->FlashImage();
  for (uint32_t a = 0x003000; a < 0x004000; ++a) ASSERT_EQ(image[a], 0xFF) << a;
}

TEST_F(LinkWithSim, WritesNeedWriteEnableAndOnlyClearBits) {
  Start();
  // Without a write-enable nothing changes.
  Send(BuildMemoryWrite(0x000100, Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadMemory(0x000100), Bytes(5, 0xFF));
  Send(BuildSectorErase(0x000000));
  EXPECT_TRUE(Reply(150).empty()) << "an erase without write-enable was answered";
  EXPECT_TRUE(sim->WaitForLog("error", 500));

  // Programming ANDs into what is there.
  Send(BuildWriteEnable());
  Send(BuildMemoryWrite(0x000100, Bytes{0xF0, 0xF0, 0xF0, 0xF0, 0xF0}));
  Send(BuildWriteEnable());
  Send(BuildMemoryWrite(0x000100, Bytes{0x3C, 0x3C, 0x3C, 0x3C, 0x3C}));
  EXPECT_EQ(ReadMemory(0x000100), Bytes(5, 0x30));
}

TEST_F(LinkWithSim, PageProgramWrapsInsideItsPage) {
  Start();
  Bytes data(16);
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  Send(BuildWriteEnable());
  Send(BuildMemoryWrite(0x0012F8, data));  // 8 bytes to the page's end, 8 wrap to its start
  EXPECT_EQ(ReadMemory(0x0012FB), (Bytes{0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
  EXPECT_EQ(ReadMemory(0x001200), (Bytes{0xA8, 0xA9, 0xAA, 0xAB, 0xAC}));
  EXPECT_EQ(ReadMemory(0x001300), Bytes(5, 0xFF)) << "the next page was touched";
}

TEST_F(LinkWithSim, BlockWriteSplitAcrossManyWrites) {
  Start();
  Bytes data(240);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  Send(BuildWriteEnable());
  Send(BuildBlockWrite(0x002000, 240));
  // The raw bytes in odd pieces, with pauses so the module reads them separately.
  size_t pos = 0;
  for (size_t piece : {1, 2, 3, 50, 1, 100, 83}) {
    UartWrite(data.data() + pos, static_cast<uint32_t>(piece));
    pos += piece;
    usleep(3000);
  }
  ASSERT_EQ(pos, data.size());
  // A frame right after the raw bytes is understood again.
  Send(BuildHandshake());
  EXPECT_EQ(Reply(), BuildHandshakeReply(0x18));
  EXPECT_EQ(sim->ReadFlash(0x002000, 240), data);
  EXPECT_EQ(sim->ReadFlash(0x0020F0, 16), Bytes(16, 0xFF));
}

TEST_F(LinkWithSim, LinePacingIsTenBitsPerByte) {
  SimOptions o;
  o.lineRate = true;
  o.echo = true;
  Start(o, 19200);
  // 480 bytes at 19200 baud: 250 ms on a real line, each way, overlapping.
  const Bytes data(480, 0x11);
  const auto t0 = Clock::now();
  Send(data);
  size_t got = 0;
  while (got < data.size() && Clock::now() - t0 < std::chrono::seconds(3)) {
    got += UartRead(rxScratch);
    usleep(1000);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_EQ(got, data.size());
  const double ideal = data.size() * 10.0 * 1000.0 / 19200;
  EXPECT_GT(ms, ideal * 0.9);
  EXPECT_LT(ms, ideal * 1.6);
}
