/*
 * Decodes a WAV file into 16-bit PCM held in memory and plays it through the default audio output.
 * Open must come before Play. Play builds a fresh sink for the stored rate and channel count and
 * streams the PCM from a QBuffer. Stop, Rewind and Close all stop output first, and Close also
 * drops the sink and the samples.
 */
#include "app/MediaPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>

#include "app/RegularFile.h"
#include "app/WavPcm.h"

namespace qv {

MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent) {}

MediaPlayer::~MediaPlayer() { Close(); }

void MediaPlayer::Close() {
  Stop();
  sink_.reset();
  pcm_.clear();
}

bool MediaPlayer::Open() {
  Close();
  QFile f;
  // A FIFO or a device would block the window or never end.
  if (!OpenRegularFile(f, fileName_, &lastError_)) return false;
  Pcm16 pcm;
  if (!DecodeWavToPcm16(f.readAll(), &pcm, &lastError_)) return false;
  pcm_ = pcm.samples;
  rate_ = pcm.sampleRate;
  channels_ = pcm.channels;
  lastError_.clear();
  return true;
}

void MediaPlayer::Rewind() {
  Stop();
  buffer_.close();
}

void MediaPlayer::Play() {
  Stop();
  if (pcm_.isEmpty()) return;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return;  // no audio output here: the same sequence, silently
  QAudioFormat format;
  format.setSampleRate(static_cast<int>(rate_));
  format.setChannelCount(channels_);
  format.setSampleFormat(QAudioFormat::Int16);
  // A rejected format sets lastError_ and plays nothing, while the decoded samples stay loaded.
  if (!device.isFormatSupported(format)) {
    lastError_ = QStringLiteral("the audio output cannot play this format");
    return;
  }
  sink_ = std::make_unique<QAudioSink>(device, format);
  buffer_.close();
  buffer_.setData(pcm_);
  buffer_.open(QIODevice::ReadOnly);
  // The buffer must stay open while the sink reads from it. Stop closes it.
  sink_->start(&buffer_);
}

void MediaPlayer::Stop() {
  if (sink_) sink_->stop();
  if (buffer_.isOpen()) buffer_.close();
}

bool MediaPlayer::Playing() const { return sink_ && sink_->state() == QAudio::ActiveState; }

}  // namespace qv
