/*
 * Builds every frame the tool sends and the replies the module sends, and maps reply codes to the
 * byte counts the poll discards. Each builder goes through Frame, which writes the two sync bytes,
 * a length byte and the code, followed by the payload. Addresses go out as three big-endian bytes.
 * The memory write appends its data after framing and then rewrites the length byte. HexText
 * formats bytes for display.
 */
#include "link/Frames.h"

namespace qv {

namespace {

// The length byte is the header (4) plus the payload size, so an empty payload gives C0 06 04 00.
Bytes Frame(uint8_t code, std::initializer_list<uint8_t> payload) {
  Bytes f;
  f.reserve(kFrameHeader + payload.size());
  f.push_back(kSync1);
  f.push_back(kSync2);
  f.push_back(static_cast<uint8_t>(kFrameHeader + payload.size()));
  f.push_back(code);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The top, middle and low byte of a 24-bit address: 0x012345 gives 01 23 45, and bits above 23 are
// dropped.
uint8_t A2(uint32_t a) { return static_cast<uint8_t>(a >> 16); }
uint8_t A1(uint32_t a) { return static_cast<uint8_t>(a >> 8); }
uint8_t A0(uint32_t a) { return static_cast<uint8_t>(a); }

}  // namespace

// A code not listed here returns 1, so the poll moves past a single byte.
uint8_t ConsumedLength(uint8_t code) {
  switch (code) {
    case RplHandshake:
      return LenHandshakeReply;
    case RplMemoryRead:
      return LenMemoryReadReply;
    case RplEraseDone:
      return LenEraseDoneReply;
    case RplReport:
      return LenReportReply;
    case RplKeyPosition:
      return LenKeyPositionReply;
    case RplRemoteKey:
      return LenRemoteKeyReply;
    default:
      return 1;
  }
}

Bytes BuildHandshake() { return Frame(CmdHandshake, {}); }
Bytes BuildWriteStart() { return Frame(CmdWriteStart, {}); }

Bytes BuildMemoryRead(uint32_t address) {
  // The five FF bytes bring the request to 13 bytes, the same length as a read reply.
  return Frame(CmdMemoryRead,
               {FlashRead, A2(address), A1(address), A0(address), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

Bytes BuildWriteEnable() { return Frame(CmdMemory, {FlashWriteEnable}); }

Bytes BuildMemoryWrite(uint32_t address, const uint8_t* data, size_t n) {
  // The length byte must count the whole frame; callers never pass more than a page
  // fragment, but cut rather than wrap the length byte.
  constexpr size_t kMaxData = kMaxFrame - 8;
  // kMaxData is 247: 4 header bytes plus instruction and 3 address bytes make 8, and 8 + 247 = 255
  // fits the length byte.
  if (n > kMaxData) n = kMaxData;
  Bytes f = Frame(CmdMemory, {FlashPageProgram, A2(address), A1(address), A0(address)});
  f.insert(f.end(), data, data + n);
  // Frame counted only the four fixed payload bytes, so the length byte is set again from the full
  // size; for n = 247 it is 255.
  f[2] = static_cast<uint8_t>(f.size());
  return f;
}

Bytes BuildPlaySegment(uint8_t segment) { return Frame(CmdPlaySegment, {segment}); }
Bytes BuildHighSpeed() { return Frame(CmdHighSpeed, {}); }

Bytes BuildSectorErase(uint32_t address) {
  return Frame(CmdSectorErase, {A2(address), A1(address), A0(address)});
}

Bytes BuildBlockWrite(uint32_t address, uint16_t count) {
  // The count goes out high byte first, so 0x0102 gives 01 02.
  return Frame(CmdBlockWrite, {A2(address), A1(address), A0(address),
                               static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}

Bytes BuildKeypadLearn() { return Frame(CmdKeypadLearn, {}); }

Bytes BuildHandshakeReply(uint8_t version) { return Frame(RplHandshake, {version}); }

Bytes BuildMemoryReadReply(uint32_t address, const uint8_t five[5]) {
  return Frame(RplMemoryRead, {FlashRead, A2(address), A1(address), A0(address), five[0], five[1],
                               five[2], five[3], five[4]});
}

Bytes BuildEraseDoneReply() { return Frame(RplEraseDone, {}); }
Bytes BuildReportReply(uint8_t b) { return Frame(RplReport, {b}); }
Bytes BuildKeyPositionReply(uint8_t position) { return Frame(RplKeyPosition, {position}); }
Bytes BuildRemoteKeyReply(uint8_t k1, uint8_t k2, uint8_t k3) {
  return Frame(RplRemoteKey, {k1, k2, k3});
}

std::string HexText(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 3);
  // Each byte yields two digits and a blank, so 0x0A gives "0A ", the text ends in a blank, and n
  // = 0 gives an empty string.
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 0x0F]);
    s.push_back(' ');
  }
  return s;
}

}  // namespace qv
