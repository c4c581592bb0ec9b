// Which WAV files the module takes, and the data of an accepted file as the download reads it.
//
// Acceptance looks at three header bytes only and finds the data by a 4-byte-aligned search
// for the word "data" from offset 36. Chunk sizes are not followed, so a data chunk at an
// unaligned offset is not found. The download then streams the data bytes unchanged.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QFile;

namespace qv {

// Format codes that go into a segment's index entry (all mono).
constexpr uint8_t kFormat11025Hz8Bit = 0;
constexpr uint8_t kFormat11025Hz16Bit = 1;
constexpr uint8_t kFormat22050Hz16Bit = 2;
constexpr uint8_t kFormat11025Hz4Bit = 3;

// What the download sends for bytes the file does not hold: the flash's erased state.
constexpr uint8_t kErasedByte = 0xFF;

struct AudioRefusal {
  QString message;  // the text of the "Info" box
  QString reason;   // short English cause for the log: "stereo", "no data chunk" ...
};

// An accepted file, open and positioned at its first data byte. The file closes with the
// object.
class AudioFileInfo {
 public:
  AudioFileInfo(AudioFileInfo&&) noexcept;
  AudioFileInfo& operator=(AudioFileInfo&&) noexcept;
  ~AudioFileInfo();

  uint8_t formatCode = 0;
  uint32_t dataSize = 0;  // as the "data" chunk declares it
  // The bytes of it the file holds: dataSize, or less when the file ends sooner. This is what
  // goes into the module.
  uint32_t dataHeld = 0;

  // Fills buffer[0..n) with the next n bytes of the data. A byte past dataSize, or past the
  // end of a file shorter than it declares, is kErasedByte. Returns how many of the n bytes
  // came from the file.
  uint32_t ReadData(uint8_t* buffer, uint32_t n);

 private:
  AudioFileInfo();
  friend std::optional<AudioFileInfo> OpenAudioFile(const QString& path, AudioRefusal* refusal);

  std::unique_ptr<QFile> file_;
  uint32_t unread_ = 0;  // data bytes of dataSize not yet asked for
  bool fileEnded_ = false;
};

// The box text for a refused file: "不能识别", the full path with native separators, then
// "请提供说明书上指定的文件格式。", with nothing between them.
QString AudioRefusalText(const QString& path);

// Opens path and classifies it. On refusal returns nothing, fills refusal (when given) and
// leaves no file open. Never waits on anything but the file itself and ends at its end: a
// FIFO, a device or a link to one is refused unopened ("not a regular file ...").
std::optional<AudioFileInfo> OpenAudioFile(const QString& path, AudioRefusal* refusal);

// Playing time in ms as a wave player reports it: data bytes * 1000 / the fmt chunk's average
// bytes per second, where data bytes are the declared size but no more than the file holds.
// 0 for a file that is not a readable RIFF WAVE file or has a byte rate of 0.
uint32_t AudioLengthMs(const QString& path);

}  // namespace qv
