/*
 * Builds the 16-byte index entries: an 8-byte record with a byte-sum checksum, stored twice.
 */
#include "download/SegmentIndex.h"

namespace qv {

namespace {

Bytes Twice(const Bytes& record) {
  Bytes entry = record;
  entry.insert(entry.end(), record.begin(), record.end());
  return entry;
}

}  // namespace

Bytes SegmentEntry(uint8_t formatCode, uint32_t start, uint32_t end) {
  Bytes r = {formatCode,
             static_cast<uint8_t>(start >> 16),
             static_cast<uint8_t>(start >> 8),
             static_cast<uint8_t>(start),
             static_cast<uint8_t>(end >> 16),
             static_cast<uint8_t>(end >> 8),
             static_cast<uint8_t>(end),
             0};
  uint8_t sum = 0;
  // Sum modulo 256: code 1, start 0x002000 and end 0x002100 give 0x42.
  for (int i = 0; i < 7; ++i) sum = static_cast<uint8_t>(sum + r[i]);
  r[7] = sum;
  return Twice(r);
}

Bytes HeaderEntry(uint8_t count) {
  Bytes r = {0, count, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t sum = 0;
  // Here the checksum comes first: count 3 followed by six 0xFF gives 0xFD.
  for (int i = 1; i < 8; ++i) sum = static_cast<uint8_t>(sum + r[i]);
  r[0] = sum;
  return Twice(r);
}

Bytes EmptyEntry() {
  Bytes e(kIndexEntrySize, 0x00);
  e[0] = 0x01;
  return e;
}

}  // namespace qv
