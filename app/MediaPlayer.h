// The hidden media player: plays a WAV file on the PC while it goes into the module. Where the
// machine has no audio output, or the file cannot be played, it stays silent and the download
// runs the same.
#pragma once

#include <QBuffer>
#include <QObject>
#include <QString>
#include <memory>

class QAudioSink;

namespace qv {

class MediaPlayer : public QObject {
  Q_OBJECT

 public:
  explicit MediaPlayer(QObject* parent = nullptr);
  ~MediaPlayer() override;

  void Close();
  void SetFileName(const QString& path) { fileName_ = path; }
  // Reads and decodes the file; false (silence) when it cannot be played.
  bool Open();
  void Rewind();
  void Play();
  void Stop();

  bool Playing() const;
  QString LastError() const { return lastError_; }

 private:
  QString fileName_;
  QString lastError_;
  QByteArray pcm_;
  uint32_t rate_ = 0;
  uint16_t channels_ = 0;
  QBuffer buffer_;
  std::unique_ptr<QAudioSink> sink_;
};

}  // namespace qv
