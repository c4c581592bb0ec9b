// Audio file acceptance, the data as the download reads it, and playing times, over WAV files
// written to a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/RegularFile.h"
#include "download/AudioFile.h"
#include "sim/DemoAudio.h"

using namespace qv;

namespace {

using Bytes = std::vector<uint8_t>;

// A WavLayout with the given rate and width, whose data is PatternBytes of the given length; other
// fields keep their defaults.
WavLayout Mono(uint32_t rate, uint16_t bits, size_t dataBytes) {
  WavLayout layout;
  layout.sampleRate = rate;
  layout.bitsPerSample = bits;
  layout.data = PatternBytes(dataBytes);
  return layout;
}

// A 4-bit ADPCM file as editors write it: 20-byte fmt chunk, 12-byte fact chunk, data at 52.
WavLayout Adpcm4Bit(size_t dataBytes) {
  // 12 bytes of RIFF header, 8 + 20 for fmt and 8 + 4 for fact put the data chunk at 52.
  WavLayout layout = Mono(11025, 4, dataBytes);
  layout.formatTag = 0x11;
  layout.fmtSize = 20;
  layout.byteRate = 5588;
  layout.blockAlign = 256;
  // The fact chunk counts 4-bit samples, two per data byte.
  layout.chunksBeforeData = {FactChunk(static_cast<uint32_t>(dataBytes * 2))};
  return layout;
}

// The first n bytes, or the whole vector when it is shorter.
Bytes Head(const Bytes& v, size_t n) { return Bytes(v.begin(), v.begin() + std::min(n, v.size())); }

// Open descriptors of this process: a refused or dropped file must not leave one behind.
int OpenDescriptors() {
  // Counts entries in /proc/self/fd. QDir::System is included because these entries are links that
  // may point at pipes or sockets.
  return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

class AudioFileTest : public ::testing::Test {
 protected:
  // Writes the bytes into the temporary folder and returns the path; a failed write is reported
  // but the path is still returned.
  QString Write(const QString& name, const Bytes& bytes) {
    const QString path = dir.filePath(name);
    std::string error;
    EXPECT_TRUE(WriteFileBytes(path.toStdString(), bytes, &error)) << error;
    return path;
  }
  QTemporaryDir dir;
};

struct AcceptCase {
  const char* name;
  std::optional<Bytes> file;    // nothing: the file does not exist
  std::optional<uint8_t> code;  // nothing: refused
  uint32_t dataSize = 0;
  Bytes firstData;          // what the first read of the data yields
  const char* reason = "";  // the log's cause for a refused file (a prefix)
};

// Accepted rows expect dataSize to be the data length and the first read to yield its first 16
// bytes. Refused rows expect no info and a reason prefix.
std::vector<AcceptCase> AcceptCases() {
  std::vector<AcceptCase> cases;
  const auto accepted = [&](const char* name, const WavLayout& layout, uint8_t code) {
    cases.push_back({name, BuildWav(layout), code, static_cast<uint32_t>(layout.data.size()),
                     Head(layout.data, 16)});
  };
  const auto refused = [&](const char* name, const Bytes& bytes, const char* reason) {
    cases.push_back({name, bytes, std::nullopt, 0, {}, reason});
  };

  // The four codes: 0 is 11025 Hz 8-bit, 1 is 11025 Hz 16-bit, 2 is 22050 Hz 16-bit and 3 is 11025
  // Hz 4-bit.
  accepted("11025_8.wav", Mono(11025, 8, 1000), 0);
  accepted("11025_16.wav", Mono(11025, 16, 1000), 1);
  accepted("22050_16.wav", Mono(22050, 16, 1000), 2);
  accepted("11025_4.wav", Mono(11025, 4, 1000), 3);
  accepted("adpcm_fmt20_fact_data_at_52.wav", Adpcm4Bit(777), 3);
  {
    WavLayout layout = Mono(11025, 4, 500);
    layout.formatTag = 0x0002;  // not PCM: the tag is not looked at
    accepted("non_pcm_tag.wav", layout, 3);
  }
  {
    // 11025 + 65536 keeps 11025 in its low 16 bits. Channels 0x0101 and bits 0x0110 have low bytes
    // 1 and 16.
    WavLayout layout = Mono(11025 + 0x10000, 16, 500);  // only the low bytes count
    layout.channels = 0x0101;
    layout.bitsPerSample = 0x0110;
    accepted("high_bytes_ignored.wav", layout, 1);
  }
  {
    WavLayout layout = Mono(11025, 16, 100000);  // the data lies beyond the first read block
    layout.chunksBeforeData = {ListChunk(100000)};
    accepted("data_after_a_long_chunk.wav", layout, 1);
  }
  {
    WavLayout layout = Mono(22050, 16, 100);
    layout.declaredDataSize = 5000;  // taken as declared
    cases.push_back(
        {"declares_more_than_it_holds.wav", BuildWav(layout), 2, 5000, Head(layout.data, 16)});
  }
  {
    // Chunk sizes are not followed: a "data" word at an aligned offset inside a LIST chunk is
    // the data chunk.
    WavLayout layout = Mono(11025, 16, 64);
    // The LIST chunk starts at 36, so its body starts at 44 and its "data" word lands at 48.
    // Accepted offsets 36, 48 and 52, and refused 38 and 46, show that the word is looked for at
    // multiples of four. Five bytes are declared.
    WavChunk list{"LIST", {'I', 'N', 'F', 'O', 'd', 'a', 't', 'a', 5, 0,
                           0,   0,   'h', 'e', 'l', 'l', 'o', 0,   0, 0}};
    layout.chunksBeforeData = {list};
    cases.push_back(
        {"data_word_inside_list.wav", BuildWav(layout), 1, 5, {'h', 'e', 'l', 'l', 'o', 0}});
  }

  {
    WavLayout layout = Mono(11025, 16, 100);
    layout.channels = 2;
    // Only mono is accepted.
    refused("stereo.wav", BuildWav(layout), "stereo");
  }
  refused("22050_8.wav", BuildWav(Mono(22050, 8, 100)), "22050 Hz 8-bit");
  refused("44100_16.wav", BuildWav(Mono(44100, 16, 100)), "44100 Hz");
  {
    WavLayout layout = Mono(11025, 16, 100);
    layout.chunksBeforeData = {ListChunk(2)};  // "data" at 46
    refused("misaligned_data.wav", BuildWav(layout), "no data chunk");
  }
  {
    WavLayout layout = Mono(11025, 16, 100);
    layout.fmtSize = 18;  // "data" at 38
    refused("fmt18_misaligned_data.wav", BuildWav(layout), "no data chunk");
  }
  // 30 bytes stop inside the fmt chunk.
  refused("truncated_header.wav", Head(BuildWav(Mono(11025, 16, 100)), 30),
          "shorter than a WAV header");
  refused("empty.wav", {}, "shorter than a WAV header");
  {
    const std::string text =
        "This folder holds the recordings for the lobby.\nCopy new files here before the "
        "download.\nSegment 1 is the welcome, segment 2 the door chime.\n";
    refused("readme.txt", Bytes(text.begin(), text.end()), "no data chunk");
  }
  // 36 bytes end exactly where "data" would start. 39 bytes end inside the word. 42 bytes hold the
  // word and only two of its four size bytes.
  refused("header_only.wav", Head(BuildWav(Mono(11025, 16, 100)), 36), "no data chunk");
  refused("ends_inside_data_word.wav", Head(BuildWav(Mono(11025, 16, 100)), 39), "no data chunk");
  refused("ends_inside_data_size.wav", Head(BuildWav(Mono(11025, 16, 100)), 42),
          "data chunk size cut short");
  {
    Bytes header = Head(BuildWav(Mono(11025, 16, 0)), 36);
    const Bytes filler = PatternBytes(200000);  // no "data" word in the whole file
    header.insert(header.end(), filler.begin(), filler.end());
    refused("long_file_without_data.wav", header, "no data chunk");
  }
  // With no file in the row, Write is skipped and the path names nothing.
  cases.push_back({"missing.wav", std::nullopt, std::nullopt, 0, {}, "cannot be opened: "});
  return cases;
}

TEST_F(AudioFileTest, AcceptsTheFourFormatsAndRefusesTheRest) {
  const int descriptorsBefore = OpenDescriptors();
  for (const AcceptCase& c : AcceptCases()) {
    SCOPED_TRACE(c.name);
    const QString path = c.file ? Write(c.name, *c.file) : dir.filePath(c.name);
    AudioRefusal refusal;
    std::optional<AudioFileInfo> info = OpenAudioFile(path, &refusal);
    if (!c.code) {
      ASSERT_FALSE(info.has_value());
      // refusal.message is fixed text around the native path; the cause goes only in reason.
      EXPECT_EQ(refusal.message, QString::fromUtf8("不能识别") + QDir::toNativeSeparators(path) +
                                     QString::fromUtf8("请提供说明书上指定的文件格式。"));
      EXPECT_TRUE(refusal.reason.startsWith(QString::fromUtf8(c.reason)))
          << refusal.reason.toStdString();
      EXPECT_GT(refusal.reason.size(), 0);
      continue;
    }
    ASSERT_TRUE(info.has_value()) << refusal.reason.toStdString();
    EXPECT_EQ(info->formatCode, *c.code);
    EXPECT_EQ(info->dataSize, c.dataSize);
    Bytes first(c.firstData.size());
    // ReadData returns the real bytes delivered: min(dataSize, request). For data_word_inside_list
    // that is 5 of 6.
    EXPECT_EQ(info->ReadData(first.data(), static_cast<uint32_t>(first.size())),
              std::min<uint32_t>(c.dataSize, static_cast<uint32_t>(first.size())));
    const size_t real = std::min<size_t>(c.dataSize, first.size());
    EXPECT_EQ(Head(first, real), Head(c.firstData, real));
  }
  // Every accepted info has been destroyed by now, so every descriptor must be closed.
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(AudioFileTest, MissingFileNamesTheCause) {
  AudioRefusal refusal;
  EXPECT_FALSE(OpenAudioFile(dir.filePath("gone.wav"), &refusal).has_value());
  // The reason carries the system's text for the missing file.
  EXPECT_EQ(refusal.reason, QStringLiteral("cannot be opened: No such file or directory"));
}

TEST_F(AudioFileTest, WhatTheFileHoldsOfItsDeclaredSize) {
  struct Case {
    const char* name;
    size_t bytes;                      // data bytes in the file
    std::optional<uint32_t> declared;  // the data chunk's size field
    uint32_t held;
  };
  // dataSize is the declared size field; dataHeld is the smaller of that and what the file holds.
  // 0xFFFFFFFF over 2000 bytes gives dataSize 0xFFFFFFFF and dataHeld 2000.
  for (const Case& c :
       {Case{"as declared", 3000, {}, 3000},
        Case{"a writer's unknown size", 2000, 0xFFFFFFFF, 2000},
        Case{"shorter than declared", 1000, 2600, 1000},
        Case{"longer than declared", 1000, 600, 600}, Case{"empty", 0, 0xFFFFFFFF, 0}}) {
    SCOPED_TRACE(c.name);
    WavLayout layout = Mono(11025, 16, c.bytes);
    layout.declaredDataSize = c.declared;
    const std::optional<AudioFileInfo> info =
        OpenAudioFile(Write("f.wav", BuildWav(layout)), nullptr);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->dataSize, c.declared.value_or(static_cast<uint32_t>(c.bytes)));
    EXPECT_EQ(info->dataHeld, c.held);
  }
}

TEST_F(AudioFileTest, OnlyRegularFilesAreOpened) {
  // Opening a FIFO waits for a writer, a device never ends: neither is read, nothing blocks.
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString wav = Write("real.wav", BuildWav(Mono(11025, 16, 100)));
  struct Case {
    const char* name;
    QString target;  // linked to from the audio folder, or itself when name is empty
    const char* reason;
  };
  const Case cases[] = {
      {"", fifo, "not a regular file (a FIFO)"},
      {"fifo.wav", fifo, "not a regular file (a FIFO)"},
      {"zero.wav", "/dev/zero", "not a regular file (a device)"},
      {"null.wav", "/dev/null", "not a regular file (a device)"},
      {"folder.wav", dir.path(), "not a regular file (a folder)"},
  };
  const int descriptorsBefore = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString() + " " + c.name);
    QString path = c.target;
    // An empty name tests the target itself, not a link to it.
    if (*c.name) {
      path = dir.filePath(c.name);
      ASSERT_TRUE(QFile::link(c.target, path));
    }
    AudioRefusal refusal;
    EXPECT_FALSE(OpenAudioFile(path, &refusal).has_value());
    EXPECT_EQ(refusal.reason, c.reason);
    // A refused path has no playing time.
    EXPECT_EQ(AudioLengthMs(path), 0u);
    QString why;
    EXPECT_FALSE(IsRegularFile(path, &why));
    // IsRegularFile gives the same reason text as the refusal.
    EXPECT_EQ(why, c.reason);
  }
  // A link to a regular file is one.
  ASSERT_TRUE(QFile::link(wav, dir.filePath("link.wav")));
  EXPECT_TRUE(OpenAudioFile(dir.filePath("link.wav"), nullptr).has_value());
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// Reads in the download's block sizes; every byte the file does not supply within the declared
// size, and every byte past it, is the erased byte, and the count says how many were real.
TEST_F(AudioFileTest, ReadDataFillsWithErasedBytesPastTheData) {
  struct ReadCase {
    const char* name;
    WavLayout layout;
    std::vector<uint32_t> reads;
  };
  std::vector<ReadCase> cases;
  {
    WavLayout layout = Mono(11025, 16, 300);
    layout.chunksAfterData = {ListChunk(64)};  // file bytes past the data are not data
    // 300 data bytes read as 240, 16, 256, 256. The first two reads are all real, the third has 44
    // real bytes then fill, and the fourth is all fill, even though the LIST chunk follows in the
    // file.
    cases.push_back({"declared size reached, chunk after it", layout, {240, 16, 256, 256}});
  }
  {
    WavLayout layout = Mono(11025, 16, 100);
    layout.declaredDataSize = 1000;
    cases.push_back({"file shorter than declared", layout, {256, 256, 256, 256, 256}});
  }
  {
    WavLayout layout = Mono(11025, 16, 300);
    layout.declaredDataSize = 50;
    cases.push_back({"file longer than declared", layout, {32, 256}});
  }
  cases.push_back({"empty data chunk", Mono(11025, 8, 0), {240, 256}});
  cases.push_back({"data at 52", Adpcm4Bit(333), {240, 16, 256}});

  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    AudioRefusal refusal;
    std::optional<AudioFileInfo> info =
        OpenAudioFile(Write("read.wav", BuildWav(c.layout)), &refusal);
    ASSERT_TRUE(info.has_value()) << refusal.reason.toStdString();
    // The declared size, or the data length when none is set; the real bytes are the smaller of
    // the two.
    const uint32_t declared = c.layout.declaredDataSize.value_or(c.layout.data.size());
    const size_t real = std::min<size_t>(declared, c.layout.data.size());
    size_t pos = 0;
    for (uint32_t n : c.reads) {
      // The block starts as zeros, so every byte past the real ones is the fill that ReadData
      // wrote.
      Bytes block(n, 0x00);
      const uint32_t count = info->ReadData(block.data(), n);
      Bytes expected(n, kErasedByte);
      size_t expectedCount = 0;
      for (; expectedCount < n && pos + expectedCount < real; ++expectedCount) {
        expected[expectedCount] = c.layout.data[pos + expectedCount];
      }
      EXPECT_EQ(count, expectedCount) << "at data byte " << pos;
      EXPECT_EQ(block, expected) << "at data byte " << pos;
      // The position advances by the request, not by the count returned.
      pos += n;
    }
  }
}

TEST_F(AudioFileTest, AudioLengthMsIsWhatAWavePlayerReports) {
  struct LengthCase {
    const char* name;
    Bytes file;
    uint32_t ms;
  };
  std::vector<LengthCase> cases;
  // Length is held data bytes * 1000 / byte rate: 33075 * 1000 / 22050 = 1500 ms. 5513 bytes at
  // 11025 B/s is 500.04 ms, reported as 500.
  cases.push_back({"11025 Hz 16-bit, 22050 B/s", BuildWav(Mono(11025, 16, 22050 * 3 / 2)), 1500});
  cases.push_back({"11025 Hz 8-bit", BuildWav(Mono(11025, 8, 5513)), 500});
  cases.push_back({"22050 Hz 16-bit", BuildWav(Mono(22050, 16, 44100 * 2)), 2000});
  // The header's byte rate is used even for 4-bit data: 11176 / 5588 = 2 s.
  cases.push_back({"4-bit ADPCM, fmt 20 and fact", BuildWav(Adpcm4Bit(5588 * 2)), 2000});
  {
    WavLayout layout = Mono(11025, 16, 22050);
    layout.chunksBeforeData = {ListChunk(3)};  // odd body: a pad byte follows
    cases.push_back({"odd chunk before data", BuildWav(layout), 1000});
  }
  {
    WavLayout layout = Mono(11025, 16, 22050);
    layout.chunksAfterData = {ListChunk(4000)};
    cases.push_back({"chunk after data is not data", BuildWav(layout), 1000});
  }
  {
    WavLayout layout = Mono(11025, 16, 22050);
    layout.declaredDataSize = 44100 * 10;
    // Only the 22050 bytes held count, so 1000 ms rather than 10000.
    cases.push_back({"declares more than it holds", BuildWav(layout), 1000});
  }
  // 5.3 MB * 1000 overflows 32 bits.
  cases.push_back(
      {"two minutes at 22050 Hz 16-bit", BuildWav(Mono(22050, 16, 44100 * 120)), 120000});
  {
    WavLayout layout = Mono(11025, 16, 22050);
    layout.byteRate = 0;
    // A zero byte rate gives 0 ms.
    cases.push_back({"zero byte rate", BuildWav(layout), 0});
  }
  const std::string text = "not a wave file, just some words in a file named like one\n";
  cases.push_back({"text file", Bytes(text.begin(), text.end()), 0});
  cases.push_back({"truncated header", Head(BuildWav(Mono(11025, 16, 100)), 30), 0});

  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudioLengthMs(Write("length.wav", c.file)), c.ms);
  }
  // A path that does not exist gives 0.
  EXPECT_EQ(AudioLengthMs(dir.filePath("missing.wav")), 0u);
}

// The offsets the cases above rely on: DataChunkOffset agrees with the bytes BuildWav writes.
TEST(WavBuilder, DataChunkLandsWhereExpected) {
  struct OffsetCase {
    const char* name;
    WavLayout layout;
    uint32_t offset;
  };
  std::vector<OffsetCase> cases;
  cases.push_back({"canonical", Mono(11025, 16, 10), 36});
  cases.push_back({"fmt 20 and fact", Adpcm4Bit(10), 52});
  {
    WavLayout layout = Mono(11025, 16, 10);
    layout.fmtSize = 18;
    // An 18-byte fmt chunk moves the data from 36 to 38.
    cases.push_back({"fmt 18", layout, 38});
  }
  {
    WavLayout layout = Mono(11025, 16, 10);
    layout.chunksBeforeData = {ListChunk(2)};
    // A 2-byte chunk adds 8 + 2 bytes, giving 46. A 3-byte chunk adds 8 + 3 plus a pad byte,
    // giving 48, or 47 unpadded.
    cases.push_back({"2-byte chunk", layout, 46});
  }
  {
    WavLayout layout = Mono(11025, 16, 10);
    layout.chunksBeforeData = {ListChunk(3)};
    cases.push_back({"odd chunk, padded", layout, 48});
    layout.padOddChunks = false;
    cases.push_back({"odd chunk, unpadded", layout, 47});
  }
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wav = BuildWav(c.layout);
    EXPECT_EQ(DataChunkOffset(c.layout), c.offset);
    ASSERT_GE(wav.size(), c.offset + 8u);
    EXPECT_EQ(Bytes(wav.begin() + c.offset, wav.begin() + c.offset + 4),
              Bytes({'d', 'a', 't', 'a'}));
    // The data follows the 8-byte chunk header and runs to the end of the file.
    EXPECT_EQ(Bytes(wav.begin() + c.offset + 8, wav.end()), c.layout.data);
  }
}

// The demo folder and its canonical header still come out as before.
TEST(WavBuilder, MakeWavKeepsTheCanonicalHeader) {
  const Bytes data = PatternBytes(11);
  const Bytes wav = MakeWav(1, 11025, 16, data);
  const Bytes header = {'R', 'I', 'F', 'F', 47, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x11, 0x2B, 0,   0,   0x22, 0x56,
                        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  11,   0,   0,   0};
  EXPECT_EQ(Head(wav, 44), header);
  EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), data);
}

}  // namespace
