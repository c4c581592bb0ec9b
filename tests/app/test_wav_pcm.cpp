// The PC's playback of the module's files: the three codings turned into 16-bit samples.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <vector>

#include "app/WavPcm.h"
#include "sim/DemoAudio.h"

using namespace qv;

namespace {

// QByteArray takes its length as an int, hence the cast of the vector's size.
QByteArray Bytes(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// Reads sample i as little-endian, with the low byte at 2i and the high byte at 2i + 1; the cast
// to int16_t turns the top bit into the sign, so 0x34, 0x12 gives 0x1234 and 0xFF, 0xFF gives -1.
int16_t Sample(const Pcm16& pcm, int i) {
  const auto* p = reinterpret_cast<const uint8_t*>(pcm.samples.constData());
  return static_cast<int16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

// A plain IMA ADPCM encoder, written from the coding's published tables, for round trips.
std::vector<uint8_t> EncodeImaBlock(const std::vector<int16_t>& in) {
  static const int steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
      25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
      88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
      307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
      1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
      3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
      12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  // The four-byte header stores the first sample exactly as pred, then index 0 and a zero byte, so
  // decoding restarts each block on the true sample.
  int pred = in[0], index = 0;
  std::vector<uint8_t> out = {static_cast<uint8_t>(pred & 0xFF), static_cast<uint8_t>(pred >> 8), 0,
                              0};
  std::vector<int> nibbles;
  // Each following sample becomes one 4-bit code: bit 3 is the sign, bits 2 to 0 the parts step,
  // step/2 and step/4 of the difference.
  for (size_t i = 1; i < in.size(); ++i) {
    const int step = steps[index];
    int diff = in[i] - pred, code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    // delta starts at step/8 and adds the same parts that set bits, so pred tracks what the
    // decoder will rebuild rather than the input, and the error does not pile up; with step 7 and
    // a difference of 10, code 6 and pred moves by 0 + 7 + 3 = 10.
    int delta = step >> 3;
    if (diff >= step) {
      code |= 4;
      diff -= step;
      delta += step;
    }
    if (diff >= step / 2) {
      code |= 2;
      diff -= step / 2;
      delta += step / 2;
    }
    if (diff >= step / 4) {
      code |= 1;
      delta += step / 4;
    }
    pred += (code & 8) ? -delta : delta;
    pred = std::max(-32768, std::min(32767, pred));
    // Codes 0 to 3 lower the step index by one and codes 4 to 7 raise it, clamped to the table's 0
    // to 88.
    index = std::max(0, std::min(88, index + adjust[code & 7]));
    nibbles.push_back(code);
  }
  // Two codes go into each byte, the earlier one in the low nibble, and an odd count pads a zero;
  // 1017 samples give 1016 codes, 508 bytes, and 512 with the header.
  for (size_t i = 0; i < nibbles.size(); i += 2)
    out.push_back(
        static_cast<uint8_t>(nibbles[i] | ((i + 1 < nibbles.size() ? nibbles[i + 1] : 0) << 4)));
  return out;
}

}  // namespace

TEST(WavPcm, EightAndSixteenBitPcm) {
  Pcm16 pcm;
  QString error;
  // 8-bit data is unsigned around 0x80, so 0x80 gives 0, 0xFF gives (255 - 128) << 8 = 0x7F00 and
  // 0x00 gives -128 << 8 = -32768.
  ASSERT_TRUE(DecodeWavToPcm16(Bytes(MakeWav(1, 11025, 8, {0x80, 0xFF, 0x00})), &pcm, &error));
  EXPECT_EQ(pcm.sampleRate, 11025u);
  EXPECT_EQ(pcm.channels, 1);
  // Three samples at two bytes each make 6 bytes.
  ASSERT_EQ(pcm.samples.size(), 6);
  EXPECT_EQ(Sample(pcm, 0), 0);
  EXPECT_EQ(Sample(pcm, 1), 0x7F00);
  EXPECT_EQ(Sample(pcm, 2), -32768);
  ASSERT_TRUE(
      DecodeWavToPcm16(Bytes(MakeWav(1, 22050, 16, {0x34, 0x12, 0xFF, 0xFF})), &pcm, &error));
  EXPECT_EQ(Sample(pcm, 0), 0x1234);
  EXPECT_EQ(Sample(pcm, 1), -1);
}

TEST(WavPcm, ImaAdpcmRoundTripFollowsTheSignal) {
  const int kBlockSamples = 1017;  // a 512-byte mono block
  std::vector<int16_t> sine(kBlockSamples * 2);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * i / 11025.0));
  WavLayout layout;
  // Tag 0x11 is the WAVE format code for IMA ADPCM, four bits per sample in 512-byte blocks.
  layout.formatTag = 0x11;
  layout.bitsPerSample = 4;
  layout.blockAlign = 512;
  layout.fmtSize = 20;
  for (int b = 0; b < 2; ++b) {
    const std::vector<int16_t> part(sine.begin() + b * kBlockSamples,
                                    sine.begin() + (b + 1) * kBlockSamples);
    const std::vector<uint8_t> block = EncodeImaBlock(part);
    ASSERT_EQ(block.size(), 512u);
    layout.data.insert(layout.data.end(), block.begin(), block.end());
  }
  Pcm16 pcm;
  QString error;
  ASSERT_TRUE(DecodeWavToPcm16(Bytes(BuildWav(layout)), &pcm, &error)) << error.toStdString();
  // The decoder must return two bytes for every input sample across both blocks.
  ASSERT_EQ(pcm.samples.size(), static_cast<int>(sine.size() * 2));
  double err = 0, sig = 0;
  for (size_t i = 0; i < sine.size(); ++i) {
    const double d = Sample(pcm, static_cast<int>(i)) - sine[i];
    err += d * d;
    sig += double(sine[i]) * sine[i];
  }
  // 10·log10(signal energy / error energy) over 20 dB means the error holds under a hundredth of
  // the signal's energy.
  EXPECT_GT(10 * std::log10(sig / err), 20.0);  // the coding's usual quality, not noise
  // Sample 1017 opens the second block and comes straight from its header.
  EXPECT_EQ(Sample(pcm, kBlockSamples), sine[kBlockSamples]);  // each block starts exact
}

TEST(WavPcm, FilesItCannotPlayAreRefusedWithAReason) {
  Pcm16 pcm;
  QString error;
  // The C string becomes a QByteArray without the RIFF header the decoder looks for.
  EXPECT_FALSE(DecodeWavToPcm16("not a wave file at all", &pcm, &error));
  EXPECT_EQ(error, "not a RIFF WAVE file");
  WavLayout mp3;
  mp3.formatTag = 0x55;
  mp3.data = {1, 2, 3, 4};
  EXPECT_FALSE(DecodeWavToPcm16(Bytes(BuildWav(mp3)), &pcm, &error));
  EXPECT_EQ(error, "a coding the PC cannot play");
  // Cutting a valid 16-bit file to 30 bytes must be refused; the error text is not checked here.
  std::vector<uint8_t> cut = MakeWav(1, 11025, 16, {1, 2, 3, 4});
  cut.resize(30);
  EXPECT_FALSE(DecodeWavToPcm16(Bytes(cut), &pcm, &error));
}
