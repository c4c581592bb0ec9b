// Turns an audio file of any common kind into a WAV file the module takes, without a window.
#pragma once

#include <QString>

namespace qv {

struct ConvertOptions {
  int format = 2;  // 0: 11025 Hz 8-bit, 1: 11025 Hz 16-bit, 2: 22050 Hz 16-bit (no 4-bit output)
  bool normalize = false;  // scale so the loudest sample peaks at -1 dBFS
};

struct ConvertResult {
  bool ok = false;
  QString outPath;  // the file written
  QString error;    // why not, in words ("cannot read x.mp3: <libsndfile's reason>")
  double inputSeconds = 0;
  bool clipped = false;  // samples had to be limited to full scale
};

// Reads anything libsndfile reads (WAV of any rate/width/channels, FLAC, Ogg/Vorbis, MP3 where
// the system's libsndfile has it), down-mixes to mono (mean of the channels), resamples with
// libsamplerate at its best quality, and writes a canonical mono WAV (16-byte fmt chunk, "data"
// at offset 36, nothing else) that OpenAudioFile accepts with the format code asked for.
// The input streams through in blocks; with normalize it is decoded twice (peak, then output)
// rather than held in memory. The output appears only complete: a failure leaves any earlier
// file of that name as it was.
ConvertResult ConvertAudioFile(const QString& inPath, const QString& outPath,
                               const ConvertOptions& options);

// The output name for the n-th input (1-based) of count: the window lists a folder by name and
// that order is the segment order, so names keep the order of the input list: "01_<base>.wav"
// (zero-padded to the width count needs, at least 2), base = input file name without extension.
QString ConvertedName(const QString& inPath, int n, int count);

}  // namespace qv
