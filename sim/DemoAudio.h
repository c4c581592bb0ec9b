// WAV files the project makes itself: the demo AUDIO folder, and fixtures for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// A canonical RIFF WAVE file (16-byte fmt chunk, data at offset 44) holding the given sample
// bytes as they stand.
std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                             const std::vector<uint8_t>& data);

// A tone of the given frequency and length, mono, 8 or 16 bits.
std::vector<uint8_t> MakeToneWav(uint32_t sampleRate, uint16_t bitsPerSample, double hz,
                                 uint32_t ms);

// Writes a few short tones in the formats a module plays into folder (created if missing).
bool WriteDemoAudio(const std::string& folder, std::string* error);

}  // namespace qv
