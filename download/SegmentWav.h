// A segment read back from the module as a WAV file the module takes again: the segment's bytes
// as the data chunk, the header its index entry's format code stands for.
#pragma once

#include <QString>
#include <cstdint>

#include "link/Frames.h"

namespace qv {

// Mono; code 0: 11025 Hz 8-bit PCM, 1: 11025 Hz 16-bit PCM, 2: 22050 Hz 16-bit PCM (a canonical
// 44-byte header), 3: 11025 Hz 4-bit IMA ADPCM (fmt with 256-byte blocks of 505 samples, a fact
// chunk, the data at offset 60). The data chunk lies on a 4-byte boundary either way, where
// the download looks for it. Empty for a code that is none of these.
Bytes SegmentWav(uint8_t formatCode, const Bytes& data);

// The file name of segment n: names sort as the segments are numbered.
QString SegmentFileName(int segment);

}  // namespace qv
