/*
 * Wraps raw segment bytes in a WAV header chosen by the format code. The fmt body is built first,
 * then the RIFF, fmt, data chunks are written in order, with a fact chunk for ADPCM and a pad byte
 * after odd-length data.
 */
#include "download/SegmentWav.h"

#include "download/AudioFile.h"

namespace qv {

namespace {

// IMA ADPCM, mono: each block starts with a 4-byte header holding its first sample, then two
// samples per byte.
constexpr uint16_t kAdpcmTag = 0x0011;
constexpr uint16_t kAdpcmBlock = 256;
// 252 data bytes give two samples each, plus the header's sample: 505.
constexpr uint16_t kAdpcmSamplesPerBlock = (kAdpcmBlock - 4) * 2 + 1;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

uint32_t AdpcmSamples(uint32_t bytes) {
  const uint32_t whole = bytes / kAdpcmBlock;
  const uint32_t rest = bytes % kAdpcmBlock;
  // For 600 bytes, two whole blocks give 1010 samples and the 88-byte rest gives 169, for 1179 in
  // total. A rest of 1 to 4 bytes counts only its header sample.
  return whole * kAdpcmSamplesPerBlock + (rest > 4 ? (rest - 4) * 2 + 1 : rest > 0 ? 1 : 0);
}

}  // namespace

Bytes SegmentWav(uint8_t formatCode, const Bytes& data) {
  uint32_t rate = 11025;
  uint16_t bits = 16;
  switch (formatCode) {
    case kFormat11025Hz8Bit:
      bits = 8;
      break;
    case kFormat11025Hz16Bit:
      break;
    case kFormat22050Hz16Bit:
      rate = 22050;
      break;
    case kFormat11025Hz4Bit:
      bits = 4;
      break;
    default:
      return {};
  }
  const uint32_t n = static_cast<uint32_t>(data.size());
  const bool adpcm = formatCode == kFormat11025Hz4Bit;
  Bytes fmt;
  if (adpcm) {
    Put16(fmt, kAdpcmTag);
    Put16(fmt, 1);
    Put32(fmt, rate);
    // Average byte rate: 11025 × 256 / 505, rounded down to 5588.
    Put32(fmt, rate * kAdpcmBlock / kAdpcmSamplesPerBlock);
    Put16(fmt, kAdpcmBlock);
    Put16(fmt, bits);
    Put16(fmt, 2);  // extra bytes: the samples per block
    Put16(fmt, kAdpcmSamplesPerBlock);
  } else {
    Put16(fmt, 1);
    Put16(fmt, 1);
    Put32(fmt, rate);
    Put32(fmt, rate * (bits / 8));
    Put16(fmt, bits / 8);
    Put16(fmt, bits);
  }
  const uint32_t pad = n % 2;  // a chunk body of odd length is followed by a pad byte
  const uint32_t fact = adpcm ? 12 : 0;
  Bytes w;
  w.reserve(60 + n + pad);
  PutId(w, "RIFF");
  // Counts everything after this field. For PCM that is 36 + n + pad, a 44-byte header. For ADPCM,
  // the 20-byte fmt and the 12-byte fact chunk put the data at offset 60.
  Put32(w, 4 + 8 + static_cast<uint32_t>(fmt.size()) + fact + 8 + n + pad);
  PutId(w, "WAVE");
  PutId(w, "fmt ");
  Put32(w, static_cast<uint32_t>(fmt.size()));
  w.insert(w.end(), fmt.begin(), fmt.end());
  if (adpcm) {
    PutId(w, "fact");
    Put32(w, 4);
    Put32(w, AdpcmSamples(n));
  }
  PutId(w, "data");
  Put32(w, n);
  w.insert(w.end(), data.begin(), data.end());
  if (pad) w.push_back(0);
  return w;
}

QString SegmentFileName(int segment) {
  // Three digits with leading zeros: segment 7 becomes 007.wav.
  return QStringLiteral("%1.wav").arg(segment, 3, 10, QLatin1Char('0'));
}

}  // namespace qv
