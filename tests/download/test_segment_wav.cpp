// A segment read back as a WAV file: the download takes it again as the same format code and
// the same data bytes, and a player finds a header that says what the bytes are.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "download/AudioFile.h"
#include "download/SegmentWav.h"
#include "sim/DemoAudio.h"

using namespace qv;

namespace {

uint32_t Le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

}  // namespace

TEST(SegmentWav, TheDownloadTakesItAgainAsTheSameSegment) {
  struct Case {
    uint8_t code;
    uint32_t bytes;
    uint32_t rate, byteRate;
    uint16_t tag, bits, blockAlign;
    uint32_t dataAt;
  } cases[] = {
      {0, 1001, 11025, 11025, 1, 8, 1, 44},
      {1, 2000, 11025, 22050, 1, 16, 2, 44},
      {2, 0, 22050, 44100, 1, 16, 2, 44},
      {3, 256 * 3 + 5, 11025, 5588, 0x11, 4, 256, 60},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Bytes data = PatternBytes(c.bytes, c.code);
    const Bytes wav = SegmentWav(c.code, data);
    ASSERT_EQ(wav.size(), c.dataAt + c.bytes + c.bytes % 2);
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(Le(wav, 20, 2), c.tag);
    EXPECT_EQ(Le(wav, 24, 4), c.rate);
    EXPECT_EQ(Le(wav, 28, 4), c.byteRate);
    EXPECT_EQ(Le(wav, 32, 2), c.blockAlign);
    EXPECT_EQ(Le(wav, 34, 2), c.bits);
    EXPECT_EQ(Le(wav, c.dataAt - 4, 4), c.bytes);
    if (c.code == 3) {
      EXPECT_EQ(Le(wav, 16, 4), 20u);   // fmt with its extension
      EXPECT_EQ(Le(wav, 38, 2), 505u);  // samples per 256-byte block
      EXPECT_EQ(std::string(wav.begin() + 40, wav.begin() + 44), "fact");
      // Three whole blocks and one of 5 bytes: its header sample and two more.
      EXPECT_EQ(Le(wav, 48, 4), 3u * 505 + 3);
    }

    const QString path = dir.filePath(SegmentFileName(c.code + 1));
    std::string error;
    ASSERT_TRUE(WriteFileBytes(path.toStdString(), wav, &error)) << error;
    AudioRefusal refusal;
    std::optional<AudioFileInfo> info = OpenAudioFile(path, &refusal);
    ASSERT_TRUE(info) << refusal.reason.toStdString();
    EXPECT_EQ(info->formatCode, c.code);
    EXPECT_EQ(info->dataSize, c.bytes);
    Bytes back(c.bytes + 3);
    EXPECT_EQ(info->ReadData(back.data(), static_cast<uint32_t>(back.size())), c.bytes);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + c.bytes), data);
    EXPECT_EQ(AudioLengthMs(path), uint64_t{c.bytes} * 1000 / c.byteRate);
  }
  EXPECT_TRUE(SegmentWav(4, Bytes(10)).empty());
  // Names sort as the segments are numbered.
  EXPECT_LT(SegmentFileName(9), SegmentFileName(10));
  EXPECT_LT(SegmentFileName(99), SegmentFileName(100));
  EXPECT_EQ(SegmentFileName(255), "255.wav");
}
