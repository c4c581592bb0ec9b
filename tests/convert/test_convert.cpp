// Conversion of audio files written here with libsndfile, the output read back as the download
// reads it (OpenAudioFile) and compared with the ideal signal.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "convert/AudioConvert.h"
#include "download/AudioFile.h"
#include "sim/DemoAudio.h"

using namespace qv;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The linear amplitude of a peak 1 dB below full scale, about 0.891; normalized outputs are
// expected to peak here.
const double kMinus1Db = std::pow(10.0, -1.0 / 20.0);

// Sample value of channel c at frame k.
using Signal = std::function<double(int64_t k, int c)>;

// A converted file as the download sees it. code stays 0xFF and the vectors stay empty when
// OpenAudioFile refuses the file. samples and raw run in step, one entry per stored sample.
struct Output {
  uint8_t code = 0xFF;
  uint32_t dataSize = 0;
  int rate = 0;
  int bits = 0;
  std::vector<double> samples;  // full scale = 1.0
  std::vector<int> raw;         // as stored: 0..255 for 8-bit, signed for 16-bit
  QByteArray file;
};

// Opens the file with OpenAudioFile and reads exactly dataSize bytes through ReadData. It takes
// the rate and width from the format code, decodes the samples, and keeps the whole file for
// header checks. A refusal fails the test and returns the empty Output.
Output ReadBack(const QString& path) {
  Output out;
  AudioRefusal refusal;
  std::optional<AudioFileInfo> info = OpenAudioFile(path, &refusal);
  EXPECT_TRUE(info.has_value()) << refusal.reason.toStdString();
  if (!info) return out;
  out.code = info->formatCode;
  out.dataSize = info->dataSize;
  std::vector<uint8_t> data(info->dataSize);
  EXPECT_EQ(info->ReadData(data.data(), info->dataSize), info->dataSize);
  // Only kFormat22050Hz16Bit gives 22050; every other code is read as 11025 Hz. Only
  // kFormat11025Hz8Bit is read as 8-bit.
  out.rate = out.code == kFormat22050Hz16Bit ? 22050 : 11025;
  out.bits = out.code == kFormat11025Hz8Bit ? 8 : 16;
  if (out.bits == 8) {
    for (uint8_t b : data) {
      out.raw.push_back(b);
      // 8-bit WAV samples are unsigned around 128. Byte 0 gives -1.0, 128 gives 0 and 255 gives
      // 0.992.
      out.samples.push_back((b - 128) / 128.0);
    }
  } else {
    // Stops before a lone last byte, so an odd data size yields one sample fewer than dataSize / 2
    // rounded up.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      // Little-endian signed 16-bit. Bytes 0x00 0x80 give -32768, which is -1.0.
      const int v = static_cast<int16_t>(data[i] | data[i + 1] << 8);
      out.raw.push_back(v);
      out.samples.push_back(v / 32768.0);
    }
  }
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  out.file = f.readAll();
  return out;
}

// Little-endian unsigned value of n bytes at offset at. The loop starts from the most significant
// byte so each shift makes room for the next one: 0x44 0xAC gives 0xAC44 = 44100.
uint32_t Le(const QByteArray& b, int at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The whole file is the 44-byte canonical header, the data and RIFF's pad byte when odd.
void ExpectCanonical(const Output& out) {
  const QByteArray& b = out.file;
  // Guards the fixed offsets read below; a shorter file stops here.
  ASSERT_GE(b.size(), 44);
  const uint32_t pad = out.dataSize % 2;
  EXPECT_EQ(b.left(4), "RIFF");
  // The RIFF size counts every byte after the first 8.
  EXPECT_EQ(Le(b, 4, 4), static_cast<uint32_t>(b.size()) - 8);
  EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
  // A plain 16-byte fmt chunk with tag 1 (PCM) and one channel.
  EXPECT_EQ(Le(b, 16, 4), 16u);
  EXPECT_EQ(Le(b, 20, 2), 1u);
  EXPECT_EQ(Le(b, 22, 2), 1u);
  EXPECT_EQ(Le(b, 24, 4), static_cast<uint32_t>(out.rate));
  // Byte rate is rate * bits / 8. For example, 22050 Hz 16-bit gives 44100.
  EXPECT_EQ(Le(b, 28, 4), static_cast<uint32_t>(out.rate * out.bits / 8));
  EXPECT_EQ(Le(b, 32, 2), static_cast<uint32_t>(out.bits / 8));
  EXPECT_EQ(Le(b, 34, 2), static_cast<uint32_t>(out.bits));
  EXPECT_EQ(b.mid(36, 4), "data");
  // No chunk may follow the data. For example, 8-bit data of 11025 bytes takes one pad byte,
  // giving 44 + 11025 + 1 = 11070 bytes.
  EXPECT_EQ(static_cast<uint32_t>(b.size()), 44 + out.dataSize + pad);
}

// Error of samples[from, to) against amplitude * sin(2 pi hz t), relative to that sine, in dB.
double ErrorDb(const std::vector<double>& s, int rate, double hz, double amplitude, size_t from,
               size_t to) {
  // Sums the squared difference and the ideal sine's power over the range, cut off at the sample
  // count. Their ratio in dB is returned: an error power a millionth of the signal's gives -60.
  double error = 0, signal = 0;
  for (size_t k = from; k < to && k < s.size(); ++k) {
    const double ideal = amplitude * std::sin(2 * kPi * hz * k / rate);
    error += (s[k] - ideal) * (s[k] - ideal);
    signal += ideal * ideal;
  }
  return 10 * std::log10(error / signal);
}

// Frequency from the rising zero crossings, each placed by linear interpolation.
double ZeroCrossingHz(const std::vector<double>& s, int rate, size_t from, size_t to) {
  // Times are never negative, so -1 marks "no crossing yet".
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t k = from + 1; k < to && k < s.size(); ++k) {
    if (s[k - 1] < 0 && s[k] >= 0) {
      // Places the crossing where the line between the two samples meets zero. For s[k-1] = -0.2
      // and s[k] = 0.6, the fraction is 0.2 / 0.8 = 0.25, so t = (k - 0.75) / rate.
      const double t = (k - 1 + s[k - 1] / (s[k - 1] - s[k])) / rate;
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // n crossings span n - 1 periods. Fewer than two crossings give 0 Hz, which fails any frequency
  // check.
  return crossings > 1 ? (crossings - 1) / (last - first) : 0;
}

// Largest absolute sample value; 0 for an empty vector.
double Peak(const std::vector<double>& s) {
  double p = 0;
  for (double v : s) p = std::max(p, std::fabs(v));
  return p;
}

// Every input, output and listing lives in one temporary folder per test. QTemporaryDir removes
// the folder with its contents when the fixture goes.
class ConvertTest : public ::testing::Test {
 public:
  // Writes frames of signal with libsndfile; false when this libsndfile cannot write the format.
  bool WriteInput(const QString& name, int format, int rate, int channels, int64_t frames,
                  const Signal& signal, QString* path) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // sf_format_check refuses a combination this libsndfile build cannot write, such as a codec it
    // lacks. The caller decides whether that skips or fails.
    if (!sf_format_check(&info)) return false;
    *path = dir.filePath(name);
    SNDFILE* f = sf_open(QFile::encodeName(*path).constData(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return false;
    std::vector<double> frame(channels);
    // Interleaved values, frame by frame and channel by channel. It is flushed once it holds 8192
    // or more values, which is 2048 frames at four channels.
    std::vector<double> block;
    for (int64_t k = 0; k < frames; ++k) {
      for (int c = 0; c < channels; ++c) block.push_back(signal(k, c));
      // The k + 1 == frames test flushes the last partial block. With zero frames nothing is
      // written and the file holds only a header.
      if (block.size() >= 8192 || k + 1 == frames) {
        EXPECT_EQ(sf_writef_double(f, block.data(), block.size() / channels),
                  static_cast<sf_count_t>(block.size() / channels));
        block.clear();
      }
    }
    // libsndfile finishes the header on close, so the file is only complete after this.
    EXPECT_EQ(sf_close(f), 0);
    return true;
  }

  QString Out(const QString& name) const { return dir.filePath(name); }

  // The files in the folder, the way a failed conversion must leave it.
  QStringList Listing() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }

  QTemporaryDir dir;
};

double Sine(int64_t k, int rate, double hz, double amplitude) {
  return amplitude * std::sin(2 * kPi * hz * k / rate);
}

// One conversion: the libsndfile format to write, the input's rate and channels, and the output
// format code. The output code is 0, 1 or 2, as ReadBack decodes it.
struct ConversionCase {
  const char* name;
  const char* file;
  int sfFormat;
  int rate;
  int channels;
  int format;
  double maxErrorDb;  // against the ideal 1 kHz sine; lossy codecs are held to less
  // Lossy cases get a wider length tolerance and skip the error bound.
  bool lossy;
};

// 1 s of a 1 kHz sine at half scale in every channel, plus a 3 kHz tone whose share in the
// channels sums to zero: only the mean of the channels loses it.
const ConversionCase kConversions[] = {
    {"Wav24Stereo44100To22050", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 2, -60,
     false},
    {"Flac48000MonoTo11025x16", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 1, -60,
     false},
    // 8-bit input: its own quantization is the error's floor.
    {"WavU8At8000To22050", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 2, -38, false},
    // 8-bit output: the dither's noise is.
    {"Wav16FourChannels96000To11025x8", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 96000, 4, 0,
     -34, false},
    {"FloatWavAlready22050", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, 2, -90, false},
    {"OggVorbisTo22050", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 2, -20, true},
    {"Mp3To11025x16", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 1, -20, true},
};

// gtest prints the case by name in failure messages instead of dumping the struct's bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public ConvertTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, KeepsTheToneInTheFormatAsked) {
  const ConversionCase& c = GetParam();
  const int channels = c.channels;
  // Channel 0 gets (channels - 1) * 0.1 of the 3 kHz tone and each other channel gets -0.1. At
  // four channels that is 0.3, -0.1, -0.1 and -0.1, which sum to zero. Mono gets none. The peak
  // stays at or below 0.8.
  const Signal signal = [&](int64_t k, int ch) {
    const double share = channels == 1 ? 0 : (ch == 0 ? channels - 1 : -1) * 0.1;
    return Sine(k, c.rate, 1000, 0.5) + share * std::sin(2 * kPi * 3000.0 * k / c.rate);
  };
  QString in;
  // frames equals the rate, so the input is exactly 1 s.
  if (!WriteInput(QString::fromLatin1(c.file), c.sfFormat, c.rate, c.channels, c.rate, signal,
                  &in)) {
    GTEST_SKIP() << "this libsndfile cannot write " << c.file;
  }
  ConvertOptions options;
  options.format = c.format;
  // Converts in.* to out.wav in the same temporary folder.
  const ConvertResult r = ConvertAudioFile(in, Out("out.wav"), options);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.outPath, Out("out.wav"));
  EXPECT_TRUE(r.error.isEmpty());
  EXPECT_FALSE(r.clipped);

  const Output out = ReadBack(r.outPath);
  // ASSERT stops the test here, because every later check reads the samples with this code's rate
  // and width.
  ASSERT_EQ(out.code, c.format);
  ExpectCanonical(out);
  // Lossy decoders may add a frame of padding.
  const double lengthSlack = c.lossy ? 0.1 : 0.0002;
  // The lossless slack of 0.0002 s is about 9 frames at 44100 Hz.
  EXPECT_NEAR(r.inputSeconds, 1.0, lengthSlack);
  // At a 22050 Hz output that is 22050 ± 5.4 samples lossless, or ± 2206 lossy.
  EXPECT_NEAR(static_cast<double>(out.samples.size()), out.rate, lengthSlack * out.rate + 1);
  // The data size must be a whole number of samples.
  EXPECT_EQ(out.dataSize, out.samples.size() * out.bits / 8);

  // The resampler's filter rings at the file's abrupt ends.
  const size_t from = out.rate / 10, to = out.samples.size() - out.rate / 10;
  EXPECT_NEAR(ZeroCrossingHz(out.samples, out.rate, from, to), 1000.0, 0.5);
  if (!c.lossy) {
    // Comparing against a sine of zero phase also demands no delay. A 3 kHz tone left at 0.1 would
    // alone give 20 log10(0.1 / 0.5) = -14 dB, so the bound also proves the channel mean removed
    // it.
    EXPECT_LT(ErrorDb(out.samples, out.rate, 1000, 0.5, from, to), c.maxErrorDb);
  }
}

// Test names come from ConversionCase::name, so each must be letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, Conversion, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, LossyInputKeepsItsLevel) {
  // Codecs shift phase, so only the level is compared: the sine's RMS within 1 dB.
  for (const ConversionCase& c : kConversions) {
    // Runs the lossy rows mono, with default options. A codec this libsndfile cannot write is
    // passed over without failing.
    if (!c.lossy) continue;
    SCOPED_TRACE(c.name);
    QString in;
    const Signal signal = [&](int64_t k, int) { return Sine(k, c.rate, 1000, 0.5); };
    if (!WriteInput(QString::fromLatin1(c.file), c.sfFormat, c.rate, 1, c.rate, signal, &in)) {
      continue;
    }
    const ConvertResult r = ConvertAudioFile(in, Out("lossy.wav"), ConvertOptions{});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const Output out = ReadBack(r.outPath);
    double power = 0;
    const size_t from = out.rate / 10, to = out.samples.size() - out.rate / 10;
    for (size_t k = from; k < to; ++k) power += out.samples[k] * out.samples[k];
    // Mean power over the middle of the file in dB. A 0.5 sine has RMS 0.5 / √2, which is -9.03
    // dB.
    const double rmsDb = 10 * std::log10(power / (to - from));
    EXPECT_NEAR(rmsDb, 20 * std::log10(0.5 / std::sqrt(2.0)), 1.0);
  }
}

struct LevelCase {
  const char* name;
  int format;
  double amplitude;  // of the input's sine; above 1 only a float file can hold it
  bool normalize;
  bool clipped;
  double peak;  // of the output, full scale 1.0
  // Tolerance on the peak: 1.5 steps for 16-bit, and 2.5 steps for normalized 8-bit, where dither
  // adds to the peak.
  double slack;
};

TEST_F(ConvertTest, NormalizeAndClipping) {
  const LevelCase cases[] = {
      {"quiet normalized 16-bit", 2, 0.1, true, false, kMinus1Db, 1.5 / 32768},
      {"loud normalized 16-bit", 2, 1.8, true, false, kMinus1Db, 1.5 / 32768},
      {"quiet normalized 8-bit", 0, 0.1, true, false, kMinus1Db, 2.5 / 128},
      {"loud normalized 11025 16-bit", 1, 1.8, true, false, kMinus1Db, 1.5 / 32768},
      {"quiet as it is", 2, 0.1, false, false, 0.1, 0.001},
      {"loud limited 16-bit", 2, 1.8, false, true, 1.0, 1 / 32768.0},
      {"loud limited 8-bit", 0, 1.8, false, true, 1.0, 1 / 128.0},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    QString in;
    // A float file, because PCM cannot hold the 1.8 amplitude.
    ASSERT_TRUE(WriteInput(
        "level.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 44100,
        [&](int64_t k, int) { return Sine(k, 44100, 440, c.amplitude); }, &in));
    ConvertOptions options;
    options.format = c.format;
    options.normalize = c.normalize;
    const ConvertResult r = ConvertAudioFile(in, Out("level_out.wav"), options);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Normalizing scales a loud input down, so clipped is expected only for loud input kept at its
    // level.
    EXPECT_EQ(r.clipped, c.clipped);
    const Output out = ReadBack(r.outPath);
    EXPECT_EQ(out.code, c.format);
    EXPECT_NEAR(Peak(out.samples), c.peak, c.slack);
    if (c.clipped) {
      // Limited at both rails, not wrapped around.
      const auto [low, high] = std::minmax_element(out.raw.begin(), out.raw.end());
      EXPECT_EQ(*low, out.bits == 8 ? 0 : -32768);
      EXPECT_EQ(*high, out.bits == 8 ? 255 : 32767);
    }
  }
}

TEST_F(ConvertTest, SilenceNormalizedStaysSilent) {
  QString in;
  ASSERT_TRUE(WriteInput(
      "silence.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 4410,
      [](int64_t, int) { return 0.0; }, &in));
  ConvertOptions options;
  options.normalize = true;
  const ConvertResult r = ConvertAudioFile(in, Out("silence_out.wav"), options);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_FALSE(r.clipped);
  const Output out = ReadBack(r.outPath);
  EXPECT_EQ(out.samples.size(), 2205u);
  // Normalizing an all-zero input must still write exact zeros.
  EXPECT_EQ(Peak(out.samples), 0.0);
}

TEST_F(ConvertTest, NotANumberInAFloatFileIsSilenceNotNoise) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  QString in;
  ASSERT_TRUE(WriteInput(
      "nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 44100,
      [&](int64_t k, int) {
        // At a zero crossing of the sine, so the gap itself makes no peak.
        if (k == 33075) return nan;
        // 33075 / 44100 is 0.75 s, which is 750 whole periods of 1 kHz, so the sine there is 0.
        if (k == 33076) return inf;
        if (k == 33077) return -inf;
        return Sine(k, 44100, 1000, 0.5);
      },
      &in));
  // An infinite sample would exceed full scale, and under normalizing it would be the peak.
  // clipped staying false and the peak bound cover both modes.
  for (const bool normalize : {false, true}) {
    SCOPED_TRACE(normalize ? "normalized" : "as it is");
    ConvertOptions options;
    options.normalize = normalize;
    const ConvertResult r = ConvertAudioFile(in, Out("nan_out.wav"), options);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_FALSE(r.clipped);
    const Output out = ReadBack(r.outPath);
    const double amplitude = normalize ? kMinus1Db : 0.5;
    // Output samples 2205 to 15000 are 0.1 s to about 0.68 s. The bad samples land near output
    // sample 16537, so the error measure stays clear of them while Peak covers the whole file.
    EXPECT_LT(ErrorDb(out.samples, 22050, 1000, amplitude, 2205, 15000), -40);
    EXPECT_LE(Peak(out.samples), amplitude + 0.01);
  }
}

TEST_F(ConvertTest, EightBitDitherKeepsAToneBelowOneStep) {
  // A third of an 8-bit step: plain rounding would write nothing but silence.
  const double amplitude = 0.3 / 128;
  QString in;
  ASSERT_TRUE(WriteInput(
      "faint.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 11025, 1, 11025,
      [&](int64_t k, int) { return Sine(k, 11025, 1000, amplitude); }, &in));
  // Format 0 is 11025 Hz 8-bit, the input's own rate, so there is one output sample per input
  // sample.
  ConvertOptions options;
  options.format = 0;
  const ConvertResult r = ConvertAudioFile(in, Out("faint_out.wav"), options);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const Output out = ReadBack(r.outPath);
  ASSERT_EQ(out.samples.size(), 11025u);
  // Projects the output onto a 1 kHz sine and cosine. The 11025 samples hold exactly 1000 periods,
  // so 2 / n times each sum is that component's amplitude: the input amplitude for the sine, and
  // zero for the cosine when there is no phase shift.
  double sinPart = 0, cosPart = 0;
  for (size_t k = 0; k < out.samples.size(); ++k) {
    sinPart += out.samples[k] * std::sin(2 * kPi * 1000 * k / 11025);
    cosPart += out.samples[k] * std::cos(2 * kPi * 1000 * k / 11025);
  }
  const double n = static_cast<double>(out.samples.size());
  EXPECT_NEAR(2 * sinPart / n, amplitude, 0.1 * amplitude);
  EXPECT_NEAR(2 * cosPart / n, 0.0, 0.1 * amplitude);
  // Triangular dither plus rounding leaves noise of half a step RMS (rectangular: 0.41).
  double noise = 0;
  for (size_t k = 0; k < out.samples.size(); ++k) {
    // Error in 8-bit steps, since one step is 1/128.
    const double e = (out.samples[k] - Sine(static_cast<int64_t>(k), 11025, 1000, amplitude)) * 128;
    noise += e * e;
  }
  // Triangular dither of ±1 step has variance 1/6, and rounding adds 1/12. Together that is 1/4,
  // an RMS of 0.5. Rectangular dither gives 1/12 + 1/12, an RMS of 0.41.
  EXPECT_NEAR(std::sqrt(noise / n), 0.5, 0.04);
}

struct FailureCase {
  const char* name;
  // Makes the input and returns its path and the output's path.
  std::function<void(ConvertTest&, QString* in, QString* out)> setup;
  int format;
  QString errorStart;  // %in and %out stand for the paths
  // A substring the error must contain; an empty one matches any error.
  QString errorHas;
};

TEST_F(ConvertTest, FailuresSayWhyAndLeaveNoFile) {
  // Writes input.wav as mono 16-bit PCM at the given rate.
  const auto wav = [](ConvertTest& t, int rate, int64_t frames) {
    QString path;
    EXPECT_TRUE(t.WriteInput(
        "input.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, frames,
        [](int64_t k, int) { return 0.1 * std::sin(k * 0.3); }, &path));
    return path;
  };
  const FailureCase cases[] = {
      {"text file",
       [](ConvertTest& t, QString* in, QString* out) {
         *in = t.dir.filePath("notes.txt");
         std::string error;
         // Six bytes of text, which no audio reader recognises.
         ASSERT_TRUE(WriteFileBytes(in->toStdString(), {'h', 'e', 'l', 'l', 'o', '\n'}, &error));
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", "Format not recognised"},
      {"missing file",
       [](ConvertTest& t, QString* in, QString* out) {
         *in = t.dir.filePath("absent.flac");
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", "No such file"},
      {"empty file",
       [](ConvertTest& t, QString* in, QString* out) {
         *in = t.dir.filePath("empty.mp3");
         QFile f(*in);
         // Opening for writing creates the file with zero bytes. Any reason is accepted, but one
         // must be given.
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", ""},
      {"no frames",
       [&](ConvertTest& t, QString* in, QString* out) {
         *in = wav(t, 44100, 0);
         *out = t.Out("out.wav");
       },
       2, "cannot convert %in: ", "holds no audio"},
      {"output folder missing",
       [&](ConvertTest& t, QString* in, QString* out) {
         *in = wav(t, 44100, 1000);
         *out = t.dir.filePath("missing/out.wav");
       },
       2, "cannot write %out: ", ""},
      {"output folder is a file",
       [&](ConvertTest& t, QString* in, QString* out) {
         *in = wav(t, 44100, 1000);
         *out = *in + "/out.wav";
       },
       2, "cannot write %out: ", ""},
      {"4-bit asked",
       [&](ConvertTest& t, QString* in, QString* out) {
         *in = wav(t, 44100, 1000);
         *out = t.Out("out.wav");
       },
       3, "cannot convert %in: ", "format 3"},
      {"rate beyond the resampler",
       [&](ConvertTest& t, QString* in, QString* out) {
         *in = wav(t, 40, 100);
         *out = t.Out("out.wav");
       },
       2, "cannot convert %in: ", "40 Hz"},
      // Opening a FIFO for reading waits for a writer, a device never ends: neither may be
      // opened, a link to one neither.
      {"FIFO",
       [](ConvertTest& t, QString* in, QString* out) {
         *in = t.dir.filePath("pipe.wav");
         // ASSERT only returns from the lambda; the loop checks HasFatalFailure afterwards.
         ASSERT_EQ(mkfifo(QFile::encodeName(*in).constData(), 0600), 0);
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", "a FIFO, not a regular file"},
      {"link to a FIFO",
       [](ConvertTest& t, QString* in, QString* out) {
         // The FIFO has no audio extension; only the link is named .wav.
         const QString fifo = t.dir.filePath("pipe");
         ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
         *in = t.dir.filePath("song.wav");
         // On Unix, QFile::link makes a symbolic link.
         ASSERT_TRUE(QFile::link(fifo, *in));
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", "a FIFO, not a regular file"},
      {"device",
       [](ConvertTest& t, QString* in, QString* out) {
         *in = QStringLiteral("/dev/zero");
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", "a device, not a regular file"},
      {"link to a device",
       [](ConvertTest& t, QString* in, QString* out) {
         *in = t.dir.filePath("zero.wav");
         ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), *in));
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", "a device, not a regular file"},
      {"folder",
       [](ConvertTest& t, QString* in, QString* out) {
         *in = t.dir.filePath("sub.wav");
         // A folder named like an audio file.
         ASSERT_TRUE(QDir().mkpath(*in));
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", "a folder, not a regular file"},
      {"FLAC cut in half",
       [](ConvertTest& t, QString* in, QString* out) {
         // 3 s of FLAC, so half the bytes still hold a valid header but a cut-off stream.
         QString whole;
         ASSERT_TRUE(t.WriteInput(
             "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 3 * 44100,
             [](int64_t k, int) { return 0.5 * std::sin(k * 0.1); }, &whole));
         QFile f(whole);
         ASSERT_TRUE(f.open(QIODevice::ReadOnly));
         const QByteArray bytes = f.readAll();
         *in = t.dir.filePath("cut.flac");
         QFile cut(*in);
         ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
         cut.write(bytes.left(bytes.size() / 2));
         *out = t.Out("out.wav");
       },
       2, "cannot read %in: ", ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the folder's files so each case starts from a known listing.
    for (const QString& name : Listing()) QFile::remove(dir.filePath(name));
    QString in, out;
    c.setup(*this, &in, &out);
    // Stops if setup hit an ASSERT, since in and out may be unset.
    if (HasFatalFailure()) return;
    // An earlier output of the same name stays as it was.
    const QByteArray earlier = "an earlier file";
    // Plants an earlier output only where its folder exists. The "missing" folder and the
    // file-as-folder cases get none.
    if (QFileInfo(out).dir().exists()) {
      QFile f(out);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(earlier);
    }
    // The listing includes the planted file, so a leftover temporary or partial output changes it.
    const QStringList before = Listing();

    ConvertOptions options;
    options.format = c.format;
    const ConvertResult r = ConvertAudioFile(in, out, options);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.outPath.isEmpty());
    QString start = c.errorStart;
    // The paths appear in the error with native separators.
    start.replace("%in", QDir::toNativeSeparators(in))
        .replace("%out", QDir::toNativeSeparators(out));
    EXPECT_TRUE(r.error.startsWith(start)) << r.error.toStdString();
    // The prefix alone is not enough: a cause must follow it.
    EXPECT_GT(r.error.size(), start.size()) << "no reason given";
    EXPECT_TRUE(r.error.contains(c.errorHas)) << r.error.toStdString();
    EXPECT_EQ(Listing(), before);
    // A failed conversion leaves the earlier file's bytes as they were.
    if (QFile::exists(out)) {
      QFile f(out);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), earlier);
    }
  }
}

TEST_F(ConvertTest, ReplacesAnEarlierOutput) {
  QString in;
  ASSERT_TRUE(WriteInput(
      "again.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, 11025,
      [](int64_t k, int) { return Sine(k, 11025, 500, 0.3); }, &in));
  const QString out = Out("again_out.wav");
  {
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 200000 bytes, far more than the 22094-byte result. Writing without truncation would leave a
    // tail, and ExpectCanonical's size check would catch it.
    f.write(QByteArray(200000, 'x'));
  }
  ConvertOptions options;
  options.format = 1;
  const ConvertResult r = ConvertAudioFile(in, out, options);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const Output back = ReadBack(out);
  ExpectCanonical(back);
  // Same rate: the samples pass unfiltered, only rounded.
  EXPECT_EQ(back.samples.size(), 11025u);
  // Rounding alone to 16 bits leaves noise of 1 / (32768 √12), about 8.8e-6 RMS. Against the 0.3
  // sine's 0.212 RMS that is about -87.6 dB.
  EXPECT_LT(ErrorDb(back.samples, 11025, 500, 0.3, 0, back.samples.size()), -85);
}

struct NameCase {
  const char* name;
  QStringList present;  // in the folder before; a trailing "/" makes a folder
  QStringList inputs;
  QStringList names;  // empty: refused
  // A substring the refusal must contain.
  const char* why;
};

TEST(ConvertedNames, GoOnAfterTheHighestNumberInNameOrder) {
  // The rows require the following. The number is one above the highest leading-digit number among
  // files and folders, or 1 when there is none. The width of the existing numbers is kept, with
  // two digits in an empty folder. The directory is dropped and only the last extension becomes
  // .wav. A number that needs one more digit than the folder's width is refused.
  const NameCase cases[] = {
      {"empty folder",
       {},
       {"song.mp3", "/music/b/Intro.flac", "take.2.final.ogg", "noext"},
       {"01_song.wav", "02_Intro.wav", "03_take.2.final.wav", "04_noext.wav"},
       ""},
      {"after the demo files",
       {"01_welcome.wav", "02_door_open.wav", "03_beep.wav", "notes.txt"},
       {"incoming/announce.wav"},
       {"04_announce.wav"},
       ""},
      {"an input's own number stays in its name",
       {"01_welcome.wav"},
       {"01_welcome.wav"},
       {"02_01_welcome.wav"},
       ""},
      {"a gap: after the highest", {"02_b.wav", "07_g.WAV"}, {"x.wav"}, {"08_x.wav"}, ""},
      {"three digits and no underscore",
       {"001.wav", "002.wav"},
       {"C:/Sound/Bell.WAV"},
       {"003_Bell.wav"},
       ""},
      {"one digit", {"7 chime.wav"}, {"a.wav", "b.wav"}, {"8_a.wav", "9_b.wav"}, ""},
      {"a numbered folder counts too", {"05_old/"}, {"a b %1.wav"}, {"06_a b %1.wav"}, ""},
      {"only the leading digits", {"intro2.wav", "z99.wav"}, {"a.wav"}, {"01_a.wav"}, ""},
      // 100 would sort between 10 and 11: refused, rather than played out of order.
      {"two digits cannot reach 100",
       {"10_mid.wav", "99_last.wav"},
       {"a.wav"},
       {},
       "100_a.wav would sort before 10_mid.wav"},
      {"one digit cannot reach 10",
       {"1.wav", "9.wav"},
       {"a.wav"},
       {},
       "10_a.wav would sort before 9.wav"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    for (const QString& p : c.present) {
      if (p.endsWith('/')) {
        // A trailing "/" in present makes a folder named without the slash.
        ASSERT_TRUE(QDir(dir.path()).mkdir(p.chopped(1)));
      } else {
        QFile f(dir.filePath(p));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      }
    }
    QStringList names;
    QString why;
    const bool ok = ConvertedNames(c.inputs, dir.path(), &names, &why);
    // Success is expected exactly when the row lists names.
    EXPECT_EQ(ok, !c.names.isEmpty()) << why.toStdString();
    if (ok) {
      EXPECT_EQ(names, c.names);
    } else {
      EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
    }
  }
}

TEST(ConvertedNames, TheFolderListsOldThenNewInInputOrder) {
  // Inputs named in reverse order, into folders of either width: the listing the window makes
  // (by name, case ignored) is the old files, then the new ones as listed.
  const std::pair<QStringList, int> cases[] = {
      {{}, 120}, {{"03_c.wav", "01_A.wav"}, 96}, {{"001_x.wav", "007_Y.wav"}, 120}};
  for (const auto& [present, count] : cases) {
    SCOPED_TRACE(present.join(' ').toStdString());
    QTemporaryDir dir;
    for (const QString& p : present) {
      QFile f(dir.filePath(p));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList inputs;
    // Inputs run z119 down to z0, so in name order they would come out z0, z1, z10 and so on. The
    // listing shows whether numbering follows input order.
    for (int n = 1; n <= count; ++n) inputs << QStringLiteral("in/z%1.wav").arg(count - n);
    QStringList names;
    QString why;
    ASSERT_TRUE(ConvertedNames(inputs, dir.path(), &names, &why)) << why.toStdString();
    // Creates each name as an empty file, so the listing sees old and new together.
    for (const QString& name : names) {
      QFile f(dir.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    // Lists by name with case ignored, as the window does.
    const QStringList listed =
        QDir(dir.path()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    QStringList old = present;
    old.sort(Qt::CaseInsensitive);
    // Old files first, sorted the same way, then the new names in input order.
    EXPECT_EQ(listed, old + names);
  }
}

}  // namespace
