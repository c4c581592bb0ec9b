// Frame format of the module link and the one place that builds every frame the tool sends.
//
// Frame: C0 06 LEN CODE payload...  LEN counts the whole frame, header included.
// No checksum at frame level; multi-byte numbers are big-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSync1 = 0xC0;
constexpr uint8_t kSync2 = 0x06;
constexpr int kFrameHeader = 4;
constexpr int kMaxFrame = 255;

// PC -> module
constexpr uint8_t CmdHandshake = 0x00;
constexpr uint8_t CmdWriteStart = 0x01;
constexpr uint8_t CmdMemoryRead = 0x02;
constexpr uint8_t CmdMemory = 0x03;  // write-enable and memory-write share this code
constexpr uint8_t CmdPlaySegment = 0x04;
constexpr uint8_t CmdHighSpeed = 0x06;
constexpr uint8_t CmdSectorErase = 0x07;
constexpr uint8_t CmdBlockWrite = 0x08;
constexpr uint8_t CmdKeypadLearn = 0x0A;

// Serial-flash instructions carried as the first payload byte of 0x02 / 0x03.
constexpr uint8_t FlashRead = 0x03;
constexpr uint8_t FlashPageProgram = 0x02;
constexpr uint8_t FlashWriteEnable = 0x06;

// module -> PC, with the fixed number of bytes the poll consumes after handling each.
constexpr uint8_t RplHandshake = 0x00;
constexpr uint8_t RplMemoryRead = 0x02;
constexpr uint8_t RplEraseDone = 0x07;
constexpr uint8_t RplReport = 0x09;
constexpr uint8_t RplKeyPosition = 0x0A;
constexpr uint8_t RplRemoteKey = 0x0B;

constexpr uint8_t LenHandshakeReply = 5;
constexpr uint8_t LenMemoryReadReply = 13;
constexpr uint8_t LenEraseDoneReply = 4;
constexpr uint8_t LenReportReply = 5;
constexpr uint8_t LenKeyPositionReply = 5;
constexpr uint8_t LenRemoteKeyReply = 7;

// Bytes the poll discards after handling a reply with this code: the code's fixed length, not
// the frame's length byte; 1 for a code it does not know.
uint8_t ConsumedLength(uint8_t code);

// Memory map of the module's flash.
constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kPageSize = 256;
constexpr uint32_t kConfigBase = 0x000000;
constexpr uint32_t kIndexBase = 0x001000;
constexpr uint32_t kAudioBase = 0x002000;

// --- frames the tool sends ---
Bytes BuildHandshake();                   // C0 06 04 00
Bytes BuildWriteStart();                  // C0 06 04 01
Bytes BuildMemoryRead(uint32_t address);  // C0 06 0D 02 03 a2 a1 a0 FF*5
Bytes BuildWriteEnable();                 // C0 06 05 03 06
// C0 06 LEN 03 02 a2 a1 a0 data...; data must fit one frame (at most 247 bytes).
Bytes BuildMemoryWrite(uint32_t address, const uint8_t* data, size_t n);
inline Bytes BuildMemoryWrite(uint32_t address, const Bytes& data) {
  return BuildMemoryWrite(address, data.data(), data.size());
}
Bytes BuildPlaySegment(uint8_t segment);                  // C0 06 05 04 n
Bytes BuildHighSpeed();                                   // C0 06 04 06
Bytes BuildSectorErase(uint32_t address);                 // C0 06 07 07 a2 a1 a0
Bytes BuildBlockWrite(uint32_t address, uint16_t count);  // C0 06 09 08 a2 a1 a0 l1 l0
Bytes BuildKeypadLearn();                                 // C0 06 04 0A

// --- frames the module sends (used by the simulated module and by tests) ---
Bytes BuildHandshakeReply(uint8_t version);  // C0 06 05 00 v
Bytes BuildMemoryReadReply(uint32_t address, const uint8_t five[5]);
Bytes BuildEraseDoneReply();                                    // C0 06 04 07
Bytes BuildReportReply(uint8_t b);                              // C0 06 05 09 b
Bytes BuildKeyPositionReply(uint8_t position);                  // C0 06 05 0A p
Bytes BuildRemoteKeyReply(uint8_t k1, uint8_t k2, uint8_t k3);  // C0 06 07 0B k1 k2 k3

// "0A 1B FF " for 0A 1B FF: two upper-case hex digits and a blank per byte.
std::string HexText(const uint8_t* bytes, size_t n);

}  // namespace qv
