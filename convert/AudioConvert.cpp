#include "convert/AudioConvert.h"

#include <sndfile.h>
#include <soxr.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/FileSave.h"
#include "app/RegularFile.h"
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

// Opens only a regular file (a link to one is fine). A FIFO would block the open until a
// writer came, a device would hand out data without end: both are refused before reading.
bool OpenRegular(QFile* file, const QString& path, QString* why) {
  QString cause;
  const FileOpen r = OpenIfRegular(*file, path, &cause);
  if (r == FileOpen::Opened) return true;
  *why = r == FileOpen::NotRegular ? QStringLiteral("%1, not a regular file").arg(cause) : cause;
  return false;
}

std::unique_ptr<Input> OpenInput(const QString& path, QString* error) {
  auto in = std::make_unique<Input>();
  in->file.setFileName(path);
  QString why;
  if (!OpenRegular(&in->file, path, &why)) {
    *error = QStringLiteral("cannot read %1: %2").arg(Shown(path), why);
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

// The ratios the converter takes; beyond them the input is not audio meant for the module.
bool ResamplableRatio(double ratio) { return ratio >= 1.0 / 256 && ratio <= 256; }

// Decodes the whole input once: down-mixed to the mean of its channels and resampled to
// outRate, in blocks, so memory stays the same whatever the file's length. Down-mixing first
// leaves the filter one channel to work on.
bool Decode(Input& in, const QString& path, int outRate, const Sink& sink, sf_count_t* framesRead,
            QString* error) {
  const int channels = in.info.channels;
  auto failed = [&](const char* why) {
    *error = QStringLiteral("cannot convert %1: %2").arg(Shown(path), QString::fromUtf8(why));
    return false;
  };
  // At the output rate already: no filtering, the samples pass as they are. Otherwise a
  // linear-phase filter at 20-bit precision, its delay taken out, so the output lines up with
  // the input.
  std::unique_ptr<soxr, void (*)(soxr_t)> rs(nullptr, soxr_delete);
  if (in.info.samplerate != outRate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    rs.reset(soxr_create(in.info.samplerate, outRate, 1, &e, &io, &quality, &runtime));
    if (!rs || e) return failed(e ? e : "the resampler cannot start");
  }

  std::vector<float> interleaved(static_cast<size_t>(kInBlockFrames) * channels);
  std::vector<float> mono(kInBlockFrames);
  std::vector<float> out(kOutBlockFrames);
  *framesRead = 0;
  for (;;) {
    const sf_count_t n = sf_readf_float(in.sf, interleaved.data(), kInBlockFrames);
    const bool ended = n <= 0;
    if (!ended) {
      for (sf_count_t i = 0; i < n; ++i) {
        const float* frame = interleaved.data() + i * channels;
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += frame[c];
        const float v = sum / channels;
        // A NaN would smear across the resampler's whole filter; an infinity likewise.
        mono[i] = std::isfinite(v) ? v : 0.0f;
      }
      *framesRead += n;
    }
    if (!rs) {
      if (ended) break;
      if (!sink(mono.data(), static_cast<long>(n))) return false;
      continue;
    }
    // Feed the block (or, at the end, nothing: the filter's tail) until the resampler has
    // taken it all and given back all it has.
    size_t offset = 0;
    const size_t pending = ended ? 0 : static_cast<size_t>(n);
    for (;;) {
      size_t used = 0, made = 0;
      if (const soxr_error_t e =
              soxr_process(rs.get(), ended ? nullptr : mono.data() + offset, pending - offset,
                           &used, out.data(), out.size(), &made)) {
        return failed(e);
      }
      offset += used;
      if (made > 0 && !sink(out.data(), static_cast<long>(made))) return false;
      if (ended ? made == 0 : offset == pending && made < out.size()) break;
    }
    if (ended) break;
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
      !ResamplableRatio(static_cast<double>(target.rate) / in->info.samplerate)) {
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
  QString why;
  if (!OpenWhole(out, &why))
    return fail(QStringLiteral("cannot write %1: %2").arg(Shown(outPath), why));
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
      !WriteAll(out, header.constData(), header.size())) {
    return abandon(QStringLiteral("cannot write %1: %2").arg(Shown(outPath), out.errorString()));
  }
  if (!CommitWhole(out, &why))
    return fail(QStringLiteral("cannot write %1: %2").arg(Shown(outPath), why));

  result.ok = true;
  result.outPath = outPath;
  result.inputSeconds = static_cast<double>(frames) / in->info.samplerate;
  result.clipped = quantizer.clipped();
  return result;
}

bool ConvertedNames(const QStringList& inputs, const QString& folder, QStringList* names,
                    QString* why) {
  names->clear();
  const QDir dir(folder);
  // Every name in the folder counts, files or not, so that no new name can meet an old one.
  const QStringList present =
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  uint64_t highest = 0;
  int width = 0;
  QStringList numbered;
  for (const QString& name : present) {
    int digits = 0;
    while (digits < name.size() && name[digits].isDigit() && name[digits].unicode() < 128) ++digits;
    // Longer runs (a date and time, say) are not taken for a segment's number.
    if (digits == 0 || digits > 18) continue;
    highest = std::max<uint64_t>(highest, name.left(digits).toULongLong());
    width = std::max(width, digits);
    numbered << name;
  }
  const uint64_t last = highest + static_cast<uint64_t>(inputs.size());
  // As wide as the numbers there already (2 digits in a folder without any), wider only when
  // the new numbers need it.
  if (numbered.isEmpty()) width = 2;
  width = std::max(width, static_cast<int>(QString::number(last).size()));
  for (int i = 0; i < inputs.size(); ++i) {
    *names << QStringLiteral("%1_%2.wav")
                  .arg(QStringLiteral("%1").arg(highest + 1 + static_cast<uint64_t>(i), width, 10,
                                                QLatin1Char('0')),
                       QFileInfo(inputs[i]).completeBaseName());
  }
  // The window's order: by name, case ignored. The new names must follow every numbered name.
  const auto before = [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  };
  for (int i = 0; i < names->size(); ++i) {
    const QString& name = names->at(i);
    if (present.contains(name, Qt::CaseInsensitive)) {
      *why = QStringLiteral("%1 already holds %2").arg(Shown(folder), name);
      return false;
    }
    for (const QString& old : numbered) {
      if (!before(old, name)) {
        *why = QStringLiteral(
                   "%1 would sort before %2 in %3, out of the segment order "
                   "(convert into another folder, or number the files there with "
                   "%4 digits)")
                   .arg(name, old, Shown(folder), QString::number(width));
        return false;
      }
    }
  }
  return true;
}

}  // namespace qv
