/*
 * Builds RIFF WAVE files byte by byte for the demo audio folder and for test fixtures. BuildWav
 * walks a WavLayout in file order, writes every field through the little-endian helpers, and
 * patches the RIFF size last. DataChunkOffset repeats the same length arithmetic without building
 * any bytes, so the two must be changed together whenever the chunk layout changes. MakeWav and
 * MakeToneWav fill a canonical layout, and WriteDemoAudio turns a fixed table of tones into files
 * through WriteFileBytes.
 */
#include "sim/DemoAudio.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// Little-endian, as RIFF requires: the low byte goes first, and bits above 16 are dropped.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void PutTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

// The size field holds the unpadded body length. The pad byte, when added, follows the body but is
// not counted, so a 5-byte body takes 8 + 5 + 1 = 14 bytes.
void PutChunk(std::vector<uint8_t>& v, const std::string& id, const std::vector<uint8_t>& body,
              bool pad) {
  v.insert(v.end(), id.begin(), id.end());
  Put32(v, static_cast<uint32_t>(body.size()));
  v.insert(v.end(), body.begin(), body.end());
  if (pad && body.size() % 2 != 0) v.push_back(0);
}

// Must match what PutChunk emits, because DataChunkOffset sums these lengths to find the data
// chunk.
uint32_t ChunkLength(const WavChunk& c, bool pad) {
  const uint32_t n = static_cast<uint32_t>(c.body.size());
  return 8 + n + (pad ? n % 2 : 0);
}

std::vector<uint8_t> FmtBody(const WavLayout& layout) {
  const uint16_t blockAlign = layout.blockAlign.value_or(
      static_cast<uint16_t>(layout.channels * ((layout.bitsPerSample + 7) / 8)));
  // The product is taken in 64 bits before the division by 8, so large rates and widths do not
  // wrap on the way.
  const uint32_t byteRate = layout.byteRate.value_or(static_cast<uint32_t>(
      uint64_t{layout.sampleRate} * layout.channels * layout.bitsPerSample / 8));
  std::vector<uint8_t> body;
  Put16(body, layout.formatTag);
  Put16(body, layout.channels);
  Put32(body, layout.sampleRate);
  Put32(body, byteRate);
  Put16(body, blockAlign);
  Put16(body, layout.bitsPerSample);
  // With fmtSize 20 the body is the 16 canonical bytes, an extension size of 2 and two zeros. With
  // fmtSize 14 the resize cuts off the bits-per-sample field.
  if (layout.fmtSize >= 18) Put16(body, layout.fmtSize - 18);
  body.resize(layout.fmtSize, 0);
  return body;
}

}  // namespace

std::vector<uint8_t> BuildWav(const WavLayout& layout) {
  std::vector<uint8_t> v;
  v.reserve(DataChunkOffset(layout) + 8 + layout.data.size());
  PutTag(v, "RIFF");
  Put32(v, 0);  // patched below
  PutTag(v, "WAVE");
  PutChunk(v, "fmt ", FmtBody(layout), layout.padOddChunks);
  for (const WavChunk& c : layout.chunksBeforeData) PutChunk(v, c.id, c.body, layout.padOddChunks);
  PutTag(v, "data");
  // A declared size may differ from the bytes actually written, which lets a fixture claim more or
  // less data than it holds.
  Put32(v, layout.declaredDataSize.value_or(static_cast<uint32_t>(layout.data.size())));
  v.insert(v.end(), layout.data.begin(), layout.data.end());
  // The pad after odd-length data is written only when another chunk follows, so a file that ends
  // in odd data has no trailing pad byte.
  if (!layout.chunksAfterData.empty() && layout.padOddChunks && layout.data.size() % 2 != 0) {
    v.push_back(0);
  }
  for (const WavChunk& c : layout.chunksAfterData) PutChunk(v, c.id, c.body, layout.padOddChunks);
  // Counts everything after the 8-byte RIFF header, including "WAVE" and every pad byte.
  const uint32_t riffSize = static_cast<uint32_t>(v.size() - 8);
  for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
  return v;
}

uint32_t DataChunkOffset(const WavLayout& layout) {
  // 12 bytes of RIFF header and "WAVE", then the fmt chunk's 8-byte header and its body. With the
  // canonical 16-byte fmt body this is 36, and the samples start 8 bytes later, at 44.
  uint32_t offset = 12 + 8 + layout.fmtSize + (layout.padOddChunks ? layout.fmtSize % 2 : 0);
  for (const WavChunk& c : layout.chunksBeforeData) offset += ChunkLength(c, layout.padOddChunks);
  return offset;
}

WavChunk FactChunk(uint32_t sampleCount) {
  WavChunk c{"fact", {}};
  Put32(c.body, sampleCount);
  return c;
}

WavChunk ListChunk(uint32_t bodyLength) {
  // Bodies shorter than four bytes get only the first letters of INFO; everything after those
  // letters is 'x' filler.
  WavChunk c{"LIST", std::vector<uint8_t>(bodyLength, 'x')};
  const char info[] = "INFO";
  for (uint32_t i = 0; i < 4 && i < bodyLength; ++i) c.body[i] = static_cast<uint8_t>(info[i]);
  return c;
}

// Neighbours differ by 7 modulo 251: never 0xFF, never two equal bytes in a row, and never the
// word "data", so a scan cannot find one inside the pattern.
std::vector<uint8_t> PatternBytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((seed + 7 * i) % 251);
  return v;
}

std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                             const std::vector<uint8_t>& data) {
  WavLayout layout;
  layout.channels = channels;
  layout.sampleRate = sampleRate;
  layout.bitsPerSample = bitsPerSample;
  // The canonical header: the byte rate follows the block alignment, also below 8 bits.
  layout.byteRate = sampleRate * channels * ((bitsPerSample + 7) / 8);
  layout.data = data;
  return BuildWav(layout);
}

std::vector<uint8_t> MakeToneWav(uint32_t sampleRate, uint16_t bitsPerSample, double hz,
                                 uint32_t ms) {
  // The product is taken in 64 bits; 11025 Hz for 1200 ms gives 13230 samples.
  const uint32_t samples = static_cast<uint32_t>(uint64_t{sampleRate} * ms / 1000);
  std::vector<uint8_t> data;
  const double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < samples; ++i) {
    // Short fades keep the tone free of clicks.
    const double fade = std::fmin(1.0, std::fmin(i, samples - i) / (sampleRate * 0.01));
    const double s = 0.5 * fade * std::sin(2 * kPi * hz * i / sampleRate);
    // Amplitude is half of full scale. Eight-bit samples are unsigned around 128, so they span
    // about 64 to 192; every other width is written as signed 16-bit little-endian.
    if (bitsPerSample == 8) {
      data.push_back(static_cast<uint8_t>(128 + std::lround(s * 127)));
    } else {
      const int16_t x = static_cast<int16_t>(std::lround(s * 32767));
      Put16(data, static_cast<uint16_t>(x));
    }
  }
  return MakeWav(1, sampleRate, bitsPerSample, data);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved before fclose, which may change errno, so a failed fwrite reports its own cause.
  const int writeErrno = errno;
  if (std::fclose(f) != 0 || !written) {
    *error = path + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  return true;
}

bool WriteDemoAudio(const std::string& folder, std::string* error) {
  // An existing folder is accepted; only other mkdir failures stop here.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  struct Demo {
    const char* name;
    uint32_t rate;
    uint16_t bits;
    double hz;
    uint32_t ms;
  };
  const Demo demos[] = {
      {"01_welcome.wav", 11025, 16, 440.0, 1200},
      {"02_door_open.wav", 22050, 16, 660.0, 800},
      {"03_beep.wav", 11025, 8, 880.0, 400},
  };
  for (const Demo& d : demos) {
    const std::string path = folder + "/" + d.name;
    // Stops at the first file that fails and leaves the files already written in place.
    if (!WriteFileBytes(path, MakeToneWav(d.rate, d.bits, d.hz, d.ms), error)) return false;
  }
  return true;
}

}  // namespace qv
