// Turns an audio file of any common kind into a WAV file the module takes, without a window.
#pragma once

#include <QString>
#include <QStringList>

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
// libsoxr (linear phase, 20-bit precision), and writes a canonical mono WAV (16-byte fmt chunk,
// "data" at offset 36, nothing else) that OpenAudioFile accepts with the format code asked for. The
// input streams through in blocks; with normalize it is decoded twice (peak, then output) rather
// than held in memory. The output appears only complete: a failure leaves any earlier file of that
// name as it was.
ConvertResult ConvertAudioFile(const QString& inPath, const QString& outPath,
                               const ConvertOptions& options);

// The output names for inputs converted into folder, in the order of the list. The window lists
// a folder by name and that order is the segment order, so each name is "<number>_<base>.wav"
// (base: the input's name without extension), numbered on from the highest number that names in
// the folder already start with (from 1 in a folder without any), zero-padded to the width of
// the numbers there (2 digits in a folder without any), so the new files come last and nothing
// already there is overwritten. False, and why says so, where the new names would not sort after
// the numbered names already there (a folder numbered up to 99 with 2 digits cannot take 100).
bool ConvertedNames(const QStringList& inputs, const QString& folder, QStringList* names,
                    QString* why);

}  // namespace qv
