// Receive ring and frame scanner.
#include <gtest/gtest.h>

#include <vector>

#include "link/Frames.h"
#include "link/RxRing.h"

using namespace qv;

namespace {

// Reads the buffered bytes in order from the read position, so the result is the same wherever the
// bytes sit in storage.
std::vector<uint8_t> Contents(const ReceiveRing& r) {
  std::vector<uint8_t> v;
  for (uint32_t i = 0; i < r.count; ++i) v.push_back(r.Peek(i));
  return v;
}

void Fill(ReceiveRing& r, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) r.Append(b);
}

// Each case gives the ring's starting contents, what Scan returns, and what is still buffered
// afterwards.
struct ScanCase {
  const char* what;
  std::vector<uint8_t> ring;
  uint8_t code;                    // ScanFrame result
  std::vector<uint8_t> remaining;  // ring contents afterwards
};

}  // namespace

// The cases show Scan's rules. Bytes before a C0 06 sync are dropped. A complete frame is reported
// but left in the ring. A partial frame stays whole and gives NoFrame. A frame with code FF is
// thrown away so the frame behind it can be found.
TEST(ScanFrame, Cases) {
  const std::vector<ScanCase> cases = {
      {"garbage before a handshake reply",
       {0x11, 0x22, 0xC0, 0x06, 0x05, 0x00, 0x17},
       0x00,
       {0xC0, 0x06, 0x05, 0x00, 0x17}},
      {"partial memory-read reply (9 of 13)",
       {0xC0, 0x06, 0x0D, 0x02, 3, 0, 0, 0, 1},
       NoFrame,
       {0xC0, 0x06, 0x0D, 0x02, 3, 0, 0, 0, 1}},
      {"lone C0 not followed by 06", {0xC0, 0x07, 0x01, 0x02, 0x03}, NoFrame, {0x01, 0x02, 0x03}},
      {"three garbage bytes are kept", {0x01, 0x02, 0x03}, NoFrame, {0x01, 0x02, 0x03}},
      {"length below 4 counts as complete",
       {0xC0, 0x06, 0x02, 0x09},
       0x09,
       {0xC0, 0x06, 0x02, 0x09}},
      {"echoed handshake is a frame of its own",
       {0xC0, 0x06, 0x04, 0x00},
       0x00,
       {0xC0, 0x06, 0x04, 0x00}},
      {"code FF does not hold up the frame behind it",
       {0xC0, 0x06, 0x05, 0xFF, 0x00, 0xC0, 0x06, 0x05, 0x09, 0x3F},
       0x09,
       {0xC0, 0x06, 0x05, 0x09, 0x3F}},
      {"incomplete frame with code FF is dropped too",
       {0xC0, 0x06, 0xF0, 0xFF, 0x01, 0x02},
       NoFrame,
       {0xFF, 0x01, 0x02}},
      {"unknown code is reported, nothing consumed",
       {0xC0, 0x06, 0x04, 0x55},
       0x55,
       {0xC0, 0x06, 0x04, 0x55}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The ring is static, so every case reuses it; Clear resets it before each case is filled.
    static ReceiveRing r;
    r.Clear();
    Fill(r, c.ring);
    EXPECT_EQ(r.Scan(), c.code);
    EXPECT_EQ(Contents(r), c.remaining);
  }
}

// Scan is tried before each byte is added, so it must return NoFrame after every partial length,
// up to 12 of the 13 bytes. Data bytes start at offset 8 of the reply.
TEST(ScanFrame, PartialFrameCompletesLater) {
  static ReceiveRing r;
  r.Clear();
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  const Bytes reply = BuildMemoryReadReply(0x000123, five);
  for (size_t i = 0; i < reply.size(); ++i) {
    EXPECT_EQ(r.Scan(), NoFrame) << "after " << i << " bytes";
    r.Append(reply[i]);
  }
  EXPECT_EQ(r.Scan(), RplMemoryRead);
  EXPECT_EQ(r.count, 13u);
  EXPECT_EQ(r.Peek(8), 1);
  EXPECT_EQ(r.Peek(12), 5);
}

// Starting at kRingSize - 2 puts C0 06 in the last two slots of storage and wraps the other five
// bytes to slots 0 to 4. Consuming the 7-byte reply leaves readIndex at (kRingSize - 2 + 7) %
// kRingSize = 5.
TEST(ScanFrame, FrameStraddlingTheEndOfStorage) {
  static ReceiveRing r;
  r.readIndex = r.writeIndex = kRingSize - 2;
  r.count = 0;
  Fill(r, BuildRemoteKeyReply(0xA1, 0xB2, 0xC3));
  EXPECT_EQ(r.data[kRingSize - 2], 0xC0);
  EXPECT_EQ(r.data[kRingSize - 1], 0x06);
  EXPECT_EQ(r.data[0], 0x07);
  EXPECT_EQ(r.Scan(), RplRemoteKey);
  EXPECT_EQ(r.Peek(4), 0xA1);
  EXPECT_EQ(r.Peek(6), 0xC3);
  r.Consume(LenRemoteKeyReply);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.readIndex, 5u);
  EXPECT_EQ(r.readIndex, r.writeIndex);
}

TEST(ReceiveRing, ConsumeAndFullRing) {
  static ReceiveRing r;
  r.Clear();
  Fill(r, {1, 2, 3});
  // Consuming more than is buffered empties the ring and does not overrun it.
  r.Consume(5);  // more than buffered
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.readIndex, r.writeIndex);

  r.Clear();
  for (uint32_t i = 0; i < kRingSize; ++i) r.Append(static_cast<uint8_t>(i));
  EXPECT_EQ(r.count, kRingSize);
  EXPECT_EQ(r.writeIndex, 0u);
  // Once the ring is full, Append drops the new byte: count and writeIndex stay the same, and the
  // oldest byte is not overwritten.
  r.Append(0xEE);  // dropped
  EXPECT_EQ(r.count, kRingSize);
  EXPECT_EQ(r.writeIndex, 0u);
  EXPECT_EQ(r.Peek(0), 0);
  EXPECT_EQ(r.data[0], 0);
  // Consuming makes room again, and the invariant holds across the wrap.
  r.Consume(10);
  r.Append(0xEE);
  // Consuming 10 and appending 1 gives kRingSize - 10 + 1 = kRingSize - 9 bytes, and writeIndex
  // moves from 0 to 1.
  EXPECT_EQ(r.count, kRingSize - 9);
  EXPECT_EQ(r.writeIndex, 1u);
  EXPECT_EQ((r.readIndex + r.count) % kRingSize, r.writeIndex);
}

TEST(ReceiveRing, GlobalFunctionsWorkOnTheProcessRing) {
  // The free functions share the one process-wide RxRing, so it is cleared first to drop any bytes
  // left in it.
  RxRing.Clear();
  for (uint8_t b : BuildReportReply(0x3F)) RingAppend(b);
  EXPECT_EQ(ScanFrame(), RplReport);
  EXPECT_EQ(RingPeek(4), 0x3F);
  RingConsume(LenReportReply);
  EXPECT_EQ(ScanFrame(), NoFrame);
  EXPECT_EQ(RxRing.count, 0u);
}

TEST(HexText, Cases) {
  const uint8_t three[] = {0x0A, 0x1B, 0xFF};
  // Each byte becomes two uppercase hex digits followed by a space; a length of zero gives an
  // empty string.
  EXPECT_EQ(HexText(three, 3), "0A 1B FF ");
  EXPECT_EQ(HexText(three, 0), "");
  const uint8_t q = 0x3F;
  EXPECT_EQ(HexText(&q, 1), "3F ");
}

TEST(Frames, EveryFrameTheToolSends) {
  const uint8_t data16[16] = {0xFB, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFB, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    Bytes got;
    Bytes want;
  };
  // Every frame starts with C0 06, then a length byte that counts the whole frame (4 for the
  // handshake, 0x0D for a 13-byte read), then the command code. Addresses are three bytes, high
  // byte first.
  const std::vector<Case> cases = {
      {BuildHandshake(), {0xC0, 0x06, 0x04, 0x00}},
      {BuildWriteStart(), {0xC0, 0x06, 0x04, 0x01}},
      {BuildMemoryRead(0x0A0B0C),
       {0xC0, 0x06, 0x0D, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {BuildWriteEnable(), {0xC0, 0x06, 0x05, 0x03, 0x06}},
      {BuildPlaySegment(7), {0xC0, 0x06, 0x05, 0x04, 0x07}},
      {BuildHighSpeed(), {0xC0, 0x06, 0x04, 0x06}},
      {BuildSectorErase(0x003000), {0xC0, 0x06, 0x07, 0x07, 0x00, 0x30, 0x00}},
      {BuildBlockWrite(0x002010, 240), {0xC0, 0x06, 0x09, 0x08, 0x00, 0x20, 0x10, 0x00, 0xF0}},
      {BuildKeypadLearn(), {0xC0, 0x06, 0x04, 0x0A}},
      {BuildMemoryWrite(0x001000, data16, 16),
       {0xC0, 0x06, 0x18, 0x03, 0x02, 0x00, 0x10, 0x00, 0xFB, 1,    0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 1,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  // Memory writes of 64 and 6 data bytes have length bytes 72 and 14.
  EXPECT_EQ(BuildMemoryWrite(0, Bytes(64, 0)).at(2), 72);
  EXPECT_EQ(BuildMemoryWrite(0, Bytes(6, 0)).at(2), 14);
  // An overlong payload is cut, never wraps the length byte.
  const Bytes big = BuildMemoryWrite(0, Bytes(400, 0));
  // 400 data bytes would make a 408-byte frame, so the frame is cut to 255 bytes, and the length
  // byte stays 255.
  EXPECT_EQ(big.size(), 255u);
  EXPECT_EQ(big.at(2), 255);
}
