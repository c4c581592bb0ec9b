// A WAV file as 16-bit samples for the PC's own audio output, so that a person hears what
// goes into the module: 8-bit and 16-bit PCM and 4-bit IMA ADPCM, as the module's files hold.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace qv {

struct Pcm16 {
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  QByteArray samples;  // interleaved signed 16-bit, little-endian
};

// False for a file that is not RIFF WAVE or has a coding we cannot play; why in *error.
bool DecodeWavToPcm16(const QByteArray& file, Pcm16* out, QString* error);

// One block of IMA ADPCM of one channel (4-byte header, then nibbles low first) to samples.
void DecodeImaAdpcmBlock(const uint8_t* block, size_t size, int16_t* out, size_t samples);

}  // namespace qv
