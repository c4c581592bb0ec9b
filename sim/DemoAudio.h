// WAV files the project makes itself: the demo AUDIO folder, and fixtures for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One RIFF chunk: a four-character id and its body.
struct WavChunk {
  std::string id;  // exactly four characters
  std::vector<uint8_t> body;
};

// A RIFF WAVE file as a fixture: "RIFF" size "WAVE", the fmt chunk, the chunks before the data,
// the "data" chunk, the chunks after it.
struct WavLayout {
  uint16_t formatTag = 1;  // 1 = PCM
  uint16_t channels = 1;
  uint32_t sampleRate = 11025;
  uint16_t bitsPerSample = 16;
  // Defaults: channels * ((bits + 7) / 8) and sampleRate * channels * bits / 8.
  std::optional<uint16_t> blockAlign;
  std::optional<uint32_t> byteRate;
  // Length of the fmt chunk body. 16 is the canonical one; from 18 on the body carries the
  // extension size (fmtSize - 18) and zeros; below 16 the canonical fields are cut short.
  uint32_t fmtSize = 16;
  std::vector<WavChunk> chunksBeforeData;  // e.g. FactChunk, ListChunk, an odd-length chunk
  std::vector<uint8_t> data;
  // The size field of the "data" chunk; data.size() unless set (a file may claim more or less).
  std::optional<uint32_t> declaredDataSize;
  std::vector<WavChunk> chunksAfterData;
  // RIFF puts a pad byte after a chunk body of odd length; false leaves it out.
  bool padOddChunks = true;
};

// The file's bytes. The RIFF size is whatever follows the first 8 bytes.
std::vector<uint8_t> BuildWav(const WavLayout& layout);

// Offset of the first "data" chunk header that BuildWav puts into a file of this layout.
uint32_t DataChunkOffset(const WavLayout& layout);

// A "fact" chunk (12 bytes with its header) holding the sample count.
WavChunk FactChunk(uint32_t sampleCount);
// A "LIST" chunk of the given body length (INFO followed by filler); odd lengths are allowed.
WavChunk ListChunk(uint32_t bodyLength);

// n bytes that differ from their neighbours and from 0xFF runs, so misplaced reads show.
std::vector<uint8_t> PatternBytes(size_t n, uint8_t seed = 0);

// A canonical RIFF WAVE file (16-byte fmt chunk, data at offset 44) holding the given sample
// bytes as they stand.
std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                             const std::vector<uint8_t>& data);

// A tone of the given frequency and length, mono, 8 or 16 bits.
std::vector<uint8_t> MakeToneWav(uint32_t sampleRate, uint16_t bitsPerSample, double hz,
                                 uint32_t ms);

// Writes bytes to path, replacing the file. On failure error names the path and the cause.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Writes a few short tones in the formats a module plays into folder (created if missing).
bool WriteDemoAudio(const std::string& folder, std::string* error);

}  // namespace qv
