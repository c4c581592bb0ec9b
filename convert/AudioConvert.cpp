#include "convert/AudioConvert.h"

#include <samplerate.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "download/AudioFile.h"

namespace qv {

namespace {

constexpr sf_count_t kInBlockFrames = 4096;
constexpr long kOutBlockFrames = 8192;
constexpr int kHeaderBytes = 44;
// The RIFF size field counts everything after its own 8 bytes, pad byte included.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8) - 1;

struct Target {
  int rate;
  int bits;
  uint8_t code;
};

bool TargetFor(int format, Target* target) {
  switch (format) {
    case kFormat11025Hz8Bit:
      *target = {11025, 8, kFormat11025Hz8Bit};
      return true;
    case kFormat11025Hz16Bit:
      *target = {11025, 16, kFormat11025Hz16Bit};
      return true;
    case kFormat22050Hz16Bit:
      *target = {22050, 16, kFormat22050Hz16Bit};
      return true;
    default:
      return false;
  }
}

QString Shown(const QString& path) { return QDir::toNativeSeparators(path); }

// libsndfile reads through Qt's file, so every path Qt opens (Unicode ones on Windows too) works.
struct Input {
  QFile file;
  SNDFILE* sf = nullptr;
  SF_INFO info{};
  bool readFailed = false;

  ~Input() {
    if (sf) sf_close(sf);
  }
};

sf_count_t VioLength(void* user) { return static_cast<Input*>(user)->file.size(); }

sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
  QFile& f = static_cast<Input*>(user)->file;
  qint64 base = 0;
  if (whence == SEEK_CUR) {
    base = f.pos();
  } else if (whence == SEEK_END) {
    base = f.size();
  } else if (whence != SEEK_SET) {
    return -1;
  }
  const qint64 to = base + offset;
  if (to < 0 || !f.seek(to)) return -1;
  return to;
}

sf_count_t VioRead(void* buffer, sf_count_t count, void* user) {
  Input* in = static_cast<Input*>(user);
  const qint64 got = in->file.read(static_cast<char*>(buffer), count);
  if (got < 0) {
    // libsndfile would take -1 as a count; an I/O fault must not pass for the file's end.
    in->readFailed = true;
    return 0;
  }
  return got;
}

sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t VioTell(void* user) { return static_cast<Input*>(user)->file.pos(); }

std::unique_ptr<Input> OpenInput(const QString& path, QString* error) {
  auto in = std::make_unique<Input>();
  in->file.setFileName(path);
  if (!in->file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(Shown(path), in->file.errorString());
    return nullptr;
  }
  SF_VIRTUAL_IO vio{VioLength, VioSeek, VioRead, VioWrite, VioTell};
  in->sf = sf_open_virtual(&vio, SFM_READ, &in->info, in.get());
  if (!in->sf) {
    *error = QStringLiteral("cannot read %1: %2")
                 .arg(Shown(path), QString::fromLocal8Bit(sf_strerror(nullptr)));
    return nullptr;
  }
  if (in->info.channels < 1 || in->info.samplerate < 1) {
    *error = QStringLiteral("cannot read %1: no channels or no sample rate").arg(Shown(path));
    return nullptr;
  }
  return in;
}

// Receives the mono signal at the output rate, block by block; false stops the pass.
using Sink = std::function<bool(const float* samples, long n)>;

// Decodes the whole input once: down-mixed to the mean of its channels and resampled to
// outRate, in blocks, so memory stays the same whatever the file's length.
bool Decode(Input& in, const QString& path, int outRate, const Sink& sink, sf_count_t* framesRead,
            QString* error) {
  const int channels = in.info.channels;
  const double ratio = static_cast<double>(outRate) / in.info.samplerate;
  // At the output rate already: no filtering, the samples pass as they are.
  std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> src(nullptr, src_delete);
  if (in.info.samplerate != outRate) {
    int srcError = 0;
    src.reset(src_new(SRC_SINC_BEST_QUALITY, 1, &srcError));
    if (!src) {
      *error = QStringLiteral("cannot convert %1: %2")
                   .arg(Shown(path), QString::fromUtf8(src_strerror(srcError)));
      return false;
    }
  }

  std::vector<float> interleaved(static_cast<size_t>(kInBlockFrames) * channels);
  std::vector<float> mono(kInBlockFrames);
  std::vector<float> out(kOutBlockFrames);
  long pending = 0;  // mono frames not yet taken by the resampler
  long offset = 0;
  bool ended = false;
  *framesRead = 0;
  for (;;) {
    if (pending == 0 && !ended) {
      const sf_count_t n = sf_readf_float(in.sf, interleaved.data(), kInBlockFrames);
      if (n <= 0) {
        ended = true;
      } else {
        for (sf_count_t i = 0; i < n; ++i) {
          const float* frame = interleaved.data() + i * channels;
          float sum = 0;
          for (int c = 0; c < channels; ++c) sum += frame[c];
          const float v = sum / channels;
          // A NaN would smear across the resampler's whole filter; an infinity likewise.
          mono[i] = std::isfinite(v) ? v : 0.0f;
        }
        pending = static_cast<long>(n);
        offset = 0;
        *framesRead += n;
      }
    }
    if (!src) {
      if (pending > 0 && !sink(mono.data(), pending)) return false;
      pending = 0;
      if (ended) break;
      continue;
    }
    SRC_DATA d{};
    d.data_in = mono.data() + offset;
    d.input_frames = pending;
    d.data_out = out.data();
    d.output_frames = kOutBlockFrames;
    d.end_of_input = ended ? 1 : 0;
    d.src_ratio = ratio;
    if (const int e = src_process(src.get(), &d)) {
      *error = QStringLiteral("cannot convert %1: %2")
                   .arg(Shown(path), QString::fromUtf8(src_strerror(e)));
      return false;
    }
    offset += d.input_frames_used;
    pending -= d.input_frames_used;
    if (d.output_frames_gen > 0 && !sink(out.data(), d.output_frames_gen)) return false;
    if (ended && pending == 0 && d.output_frames_gen == 0) break;
  }
  if (in.readFailed) {
    *error = QStringLiteral("cannot read %1: %2").arg(Shown(path), in.file.errorString());
    return false;
  }
  if (sf_error(in.sf) != SF_ERR_NO_ERROR) {
    *error = QStringLiteral("cannot read %1: %2")
                 .arg(Shown(path), QString::fromLocal8Bit(sf_strerror(in.sf)));
    return false;
  }
  return true;
}

// Float samples to the output's bytes: 16-bit signed rounded, 8-bit unsigned with TPDF dither.
class Quantizer {
 public:
  Quantizer(int bits, double gain) : bits_(bits), gain_(gain) {}

  void Append(const float* x, long n, std::vector<uint8_t>* bytes) {
    if (bits_ == 16) {
      for (long i = 0; i < n; ++i) {
        const int v = Limit(std::floor(x[i] * gain_ * 32768.0 + 0.5), -32768, 32767);
        bytes->push_back(static_cast<uint8_t>(v & 0xFF));
        bytes->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      }
      return;
    }
    for (long i = 0; i < n; ++i) {
      double v = x[i] * gain_ * 128.0;
      if (std::isnan(v)) v = 0;
      // Only the signal itself counts as clipping, not the dither's last step at full scale.
      Limit(std::floor(v + 0.5), -128, 127);
      const double dither = Uniform() - Uniform();
      const double q = std::min(127.0, std::max(-128.0, std::floor(v + dither + 0.5)));
      bytes->push_back(static_cast<uint8_t>(static_cast<int>(q) + 128));
    }
  }

  bool clipped() const { return clipped_; }

 private:
  int Limit(double v, int low, int high) {
    if (std::isnan(v)) return 0;
    if (v > high) {
      clipped_ = true;
      return high;
    }
    if (v < low) {
      clipped_ = true;
      return low;
    }
    return static_cast<int>(v);
  }

  // A fixed seed: the same input gives the same file every time.
  double Uniform() {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return (rng_ >> 8) * (1.0 / 16777216.0);
  }

  int bits_;
  double gain_;
  bool clipped_ = false;
  uint32_t rng_ = 0x9E3779B9u;
};

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

QByteArray WavHeader(const Target& t, uint32_t dataBytes, uint32_t padBytes) {
  QByteArray h(kHeaderBytes, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  const uint32_t blockAlign = static_cast<uint32_t>(t.bits / 8);
  std::copy_n("RIFF", 4, p);
  PutLe32(p + 4, kHeaderBytes - 8 + dataBytes + padBytes);
  std::copy_n("WAVEfmt ", 8, p + 8);
  PutLe32(p + 16, 16);
  PutLe16(p + 20, 1);  // PCM
  PutLe16(p + 22, 1);  // mono
  PutLe32(p + 24, static_cast<uint32_t>(t.rate));
  PutLe32(p + 28, static_cast<uint32_t>(t.rate) * blockAlign);
  PutLe16(p + 32, blockAlign);
  PutLe16(p + 34, static_cast<uint32_t>(t.bits));
  std::copy_n("data", 4, p + 36);
  PutLe32(p + 40, dataBytes);
  return h;
}

bool WriteAll(QSaveFile& f, const char* data, qint64 n) { return f.write(data, n) == n; }

}  // namespace

ConvertResult ConvertAudioFile(const QString& inPath, const QString& outPath,
                               const ConvertOptions& options) {
  ConvertResult result;
  auto fail = [&](const QString& error) {
    result.ok = false;
    result.error = error;
    return result;
  };

  Target target{};
  if (!TargetFor(options.format, &target)) {
    return fail(QStringLiteral("cannot convert %1: format %2 cannot be written (0, 1 or 2)")
                    .arg(Shown(inPath), QString::number(options.format)));
  }

  QString error;
  std::unique_ptr<Input> in = OpenInput(inPath, &error);
  if (!in) return fail(error);
  if (in->info.frames == 0) {
    return fail(QStringLiteral("cannot convert %1: it holds no audio").arg(Shown(inPath)));
  }
  if (in->info.samplerate != target.rate &&
      !src_is_valid_ratio(static_cast<double>(target.rate) / in->info.samplerate)) {
    return fail(QStringLiteral("cannot convert %1: %2 Hz cannot be resampled to %3 Hz")
                    .arg(Shown(inPath), QString::number(in->info.samplerate),
                         QString::number(target.rate)));
  }

  double gain = 1.0;
  if (options.normalize) {
    // The peak of the signal as it will be written, so the written peak is the one asked for.
    float peak = 0;
    sf_count_t frames = 0;
    const Sink findPeak = [&peak](const float* x, long n) {
      for (long i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
      return true;
    };
    if (!Decode(*in, inPath, target.rate, findPeak, &frames, &error)) return fail(error);
    // Silence stays silence.
    if (std::isfinite(peak) && peak > 0) gain = std::pow(10.0, -1.0 / 20.0) / peak;
    in = OpenInput(inPath, &error);
    if (!in) return fail(error);
  }

  QSaveFile out(outPath);
  if (!out.open(QIODevice::WriteOnly)) {
    return fail(QStringLiteral("cannot write %1: %2").arg(Shown(outPath), out.errorString()));
  }
  const QByteArray placeholder = WavHeader(target, 0, 0);
  bool writeFailed = !WriteAll(out, placeholder.constData(), placeholder.size());
  bool tooLong = false;

  Quantizer quantizer(target.bits, gain);
  std::vector<uint8_t> bytes;
  uint64_t dataBytes = 0;
  const Sink write = [&](const float* x, long n) {
    bytes.clear();
    quantizer.Append(x, n, &bytes);
    dataBytes += bytes.size();
    if (dataBytes > kMaxDataBytes) {
      tooLong = true;
      return false;
    }
    if (!WriteAll(out, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<qint64>(bytes.size()))) {
      writeFailed = true;
      return false;
    }
    return true;
  };
  sf_count_t frames = 0;
  const bool decoded = !writeFailed && Decode(*in, inPath, target.rate, write, &frames, &error);
  auto abandon = [&](const QString& why) {
    out.cancelWriting();
    return fail(why);
  };
  if (writeFailed) {
    return abandon(QStringLiteral("cannot write %1: %2").arg(Shown(outPath), out.errorString()));
  }
  if (tooLong) {
    return abandon(
        QStringLiteral("cannot convert %1: too long for one WAV file").arg(Shown(inPath)));
  }
  if (!decoded) return abandon(error);
  if (dataBytes == 0) {
    return abandon(QStringLiteral("cannot convert %1: it holds no audio").arg(Shown(inPath)));
  }

  // RIFF keeps chunks at even offsets; the data size itself stays the true one.
  const uint32_t pad = static_cast<uint32_t>(dataBytes % 2);
  const QByteArray header = WavHeader(target, static_cast<uint32_t>(dataBytes), pad);
  if ((pad && !WriteAll(out, "\0", 1)) || !out.seek(0) ||
      !WriteAll(out, header.constData(), header.size()) || !out.commit()) {
    return abandon(QStringLiteral("cannot write %1: %2").arg(Shown(outPath), out.errorString()));
  }

  result.ok = true;
  result.outPath = outPath;
  result.inputSeconds = static_cast<double>(frames) / in->info.samplerate;
  result.clipped = quantizer.clipped();
  return result;
}

QString ConvertedName(const QString& inPath, int n, int count) {
  const int width = std::max(2, static_cast<int>(QString::number(count).size()));
  return QStringLiteral("%1_%2.wav")
      .arg(QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')),
           QFileInfo(inPath).completeBaseName());
}

}  // namespace qv
