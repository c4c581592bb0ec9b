// The segment index at 0x001000: 256 entries of 16 bytes. Entry 0 tells the module how many
// segments there are; entry n says where segment n starts and ends and how it is coded.
#pragma once

#include <cstdint>

#include "link/Frames.h"

namespace qv {

constexpr uint32_t kIndexEntrySize = 16;
// Segment numbers are 8-bit and entry 0 is the header: at most 255 segments.
constexpr int kMaxSegments = 255;

constexpr uint32_t IndexEntryAddress(uint32_t entry) {
  return kIndexBase + kIndexEntrySize * entry;
}

// Format code, start, end (the first address after the data) and the sum of those seven
// bytes, followed by a copy.
Bytes SegmentEntry(uint8_t formatCode, uint32_t start, uint32_t end);
// The sum of bytes 1..7, the segment count, six 0xFF; followed by a copy.
Bytes HeaderEntry(uint8_t count);
// 01 and fifteen 00: no segment under this number.
Bytes EmptyEntry();

}  // namespace qv
