/*
 * Turns the bytes of a WAV file into interleaved little-endian 16-bit samples. DecodeWavToPcm16
 * walks the RIFF chunks, keeps the fields of the last fmt chunk seen, and converts at the first
 * data chunk: 8-bit PCM is recentred and widened, 16-bit PCM is copied, and mono 4-bit IMA ADPCM
 * is cut into blocks that DecodeImaAdpcmBlock expands through ImaState. The fmt chunk must come
 * before data; every other case fails with a short reason.
 */
#include "app/WavPcm.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Only the low three bits of a nibble pick the index change; the sign bit does not, so nibbles 4
// and 12 both move the index by 2.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaState {
  int predictor;
  int index;
  // Example: index 0 gives step 7; nibble 5 adds 7>>2 = 1 and 7, so diff is 8 and the index moves
  // to 4. The clamps keep the predictor within int16 and the index inside the 89-entry table.
  int16_t Next(int nibble) {
    const int step = kStepTable[index];
    int diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    if (nibble & 8) diff = -diff;
    predictor = std::clamp(predictor + diff, -32768, 32767);
    index = std::clamp(index + kIndexTable[nibble & 15], 0, 88);
    return static_cast<int16_t>(predictor);
  }
};

void Put16(QByteArray& out, int16_t s) {
  out.append(static_cast<char>(s & 0xFF));
  out.append(static_cast<char>((s >> 8) & 0xFF));
}

}  // namespace

void DecodeImaAdpcmBlock(const uint8_t* block, size_t size, int16_t* out, size_t samples) {
  // With fewer than 4 bytes or no samples requested, out is left untouched.
  if (size < 4 || samples == 0) return;
  // The header's signed predictor is itself the first sample; byte 3 is not read.
  ImaState st{static_cast<int16_t>(Le16(block)), std::clamp<int>(block[2], 0, 88)};
  out[0] = static_cast<int16_t>(st.predictor);
  size_t n = 1;
  for (size_t i = 4; i < size && n < samples; ++i) {
    out[n++] = st.Next(block[i] & 0x0F);
    if (n < samples) out[n++] = st.Next(block[i] >> 4);
  }
  // A block too short for the requested count repeats its last sample; n is at least 1 here.
  std::fill(out + n, out + samples, out[n - 1]);
}

bool DecodeWavToPcm16(const QByteArray& file, Pcm16* out, QString* error) {
  auto fail = [error](const char* why) {
    if (error) *error = QString::fromLatin1(why);
    return false;
  };
  const auto* p = reinterpret_cast<const uint8_t*>(file.constData());
  const size_t size = static_cast<size_t>(file.size());
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
    return fail("not a RIFF WAVE file");
  uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
  uint32_t rate = 0;
  bool haveFmt = false;
  for (size_t at = 12; at + 8 <= size;) {
    const uint32_t len = Le32(p + at + 4);
    const uint8_t* body = p + at + 8;
    // Clipping to the bytes present lets a truncated data chunk still decode.
    const size_t avail = std::min<size_t>(len, size - at - 8);
    if (std::memcmp(p + at, "fmt ", 4) == 0 && avail >= 16) {
      tag = Le16(body);
      channels = Le16(body + 2);
      rate = Le32(body + 4);
      blockAlign = Le16(body + 12);
      bits = Le16(body + 14);
      haveFmt = true;
    } else if (std::memcmp(p + at, "data", 4) == 0) {
      if (!haveFmt || channels == 0 || rate == 0)
        return fail("no usable fmt chunk before the data");
      out->sampleRate = rate;
      out->channels = channels;
      out->samples.clear();
      // Unsigned bytes are centred on 128: 0 gives -32768, 128 gives 0, 255 gives 32512.
      if (tag == 1 && bits == 8) {
        for (size_t i = 0; i < avail; ++i)
          Put16(out->samples, static_cast<int16_t>((body[i] - 128) << 8));
        return true;
      }
      if (tag == 1 && bits == 16) {
        out->samples =
            QByteArray(reinterpret_cast<const char*>(body), static_cast<int>(avail & ~size_t{1}));
        return true;
      }
      if (tag == 0x11 && bits == 4 && channels == 1 && blockAlign > 4) {
        // One header sample plus two per byte after it: blockAlign 256 gives 505.
        const size_t perBlock = (blockAlign - 4u) * 2 + 1;
        std::vector<int16_t> pcm(perBlock);
        for (size_t b = 0; b < avail; b += blockAlign) {
          const size_t n = std::min<size_t>(blockAlign, avail - b);
          if (n < 4) break;
          // A short last block of 100 bytes gives 193 samples; a tail under 4 bytes ends the loop.
          const size_t samples = (n - 4) * 2 + 1;
          DecodeImaAdpcmBlock(body + b, n, pcm.data(), samples);
          for (size_t i = 0; i < samples; ++i) Put16(out->samples, pcm[i]);
        }
        return true;
      }
      return fail("a coding the PC cannot play");
    }
    // Chunks are padded to an even length, so an odd length skips one more byte.
    at += 8 + len + (len & 1);
  }
  return fail("no data chunk");
}

}  // namespace qv
