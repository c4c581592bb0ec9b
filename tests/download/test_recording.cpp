// Continuous recording into the simulated module, in-process on a virtual clock: the frames
// on the line and the module's whole flash image against an account of both built from the
// file list alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "download/ContinuousRecording.h"
#include "download/SegmentIndex.h"
#include "sim/DemoAudio.h"
#include "tests/support/FlashImage.h"
#include "tests/support/InProcessModule.h"

using namespace qv;
using qvtest::Bytes;
using qvtest::ImageFile;
using qvtest::InProcessModule;
using qvtest::SentFrame;

namespace {

// Records what the recording reports; tests hook actions to its moments.
struct Observer : RecordingObserver {
  std::vector<QString> log;
  std::vector<QString> refusals;
  std::vector<int> selections;
  int currentFile = -1;
  std::function<void(int file, uint32_t percent)> onProgress;
  void LogLine(const QString& line) override { log.push_back(line); }
  void Refused(const QString&, const QString& message, const QString&) override {
    refusals.push_back(message);
  }
  void FileStarting(int index) override { currentFile = index; }
  void FileSelected(int index) override { selections.push_back(index); }
  void Progress(uint32_t percent) override {
    if (onProgress) onProgress(currentFile, percent);
  }
};

struct Folder {
  QTemporaryDir dir;
  std::vector<RecordingFile> files;
  std::vector<ImageFile> expected;

  // A mono file of the given format holding n pattern bytes (declared as n unless told).
  void Add(uint32_t rate, uint16_t bits, uint32_t n, std::optional<uint32_t> declared = {}) {
    WavLayout layout;
    layout.sampleRate = rate;
    layout.bitsPerSample = bits;
    layout.data = PatternBytes(n, static_cast<uint8_t>(files.size() * 31 + 1));
    layout.declaredDataSize = declared;
    const uint8_t code = bits == 8 ? 0 : bits == 4 ? 3 : rate == 22050 ? 2 : 1;
    Write(BuildWav(layout), ImageFile{code, layout.data, declared.value_or(n), false});
  }
  void AddStereo() { Write(MakeWav(2, 11025, 16, PatternBytes(500)), ImageFile{0, {}, 0, true}); }
  void Write(const Bytes& bytes, ImageFile image) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03zu.wav", files.size());
    const QString path = dir.path() + "/" + name;
    std::string error;
    EXPECT_TRUE(WriteFileBytes(path.toStdString(), bytes, &error)) << error;
    files.push_back(RecordingFile{path, QString::fromLatin1(name), 0});
    expected.push_back(std::move(image));
  }
  RecordingRequest Request() const {
    RecordingRequest r;
    r.files = files;
    r.model = QStringLiteral("KXB500");
    r.batch = true;
    r.pace = false;  // nothing plays here
    return r;
  }
};

Bytes Erased(uint32_t size) { return Bytes(size, 0xFF); }

std::vector<SentFrame> Kind(const std::vector<SentFrame>& frames, uint8_t code) {
  std::vector<SentFrame> out;
  for (const SentFrame& f : frames)
    if (f.code == code && !(code == 0x03 && f.data.empty())) out.push_back(f);
  return out;
}

}  // namespace

TEST(ContinuousRecording, TheTenThousandByteExampleFrameByFrame) {
  InProcessModule m;
  Folder folder;
  folder.Add(11025, 16, 10000);
  Observer obs;
  ContinuousRecording rec(m.session, obs);
  const RecordingResult result = rec.Run(folder.Request());
  EXPECT_EQ(result.ending, RecordingResult::Ending::Complete);
  EXPECT_EQ(result.writeFailures, 0u);
  EXPECT_EQ(rec.WriteAddress, 0x004800u);

  size_t bad = 0;
  const std::vector<SentFrame> frames = qvtest::ParseSent(m.port.Sent(), &bad);
  ASSERT_EQ(bad, SIZE_MAX) << "malformed stream at " << bad;
  // Write-start, then the index sector erased behind two write-enables.
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[0].raw, (Bytes{0xC0, 0x06, 0x04, 0x01}));
  EXPECT_EQ(frames[1].raw, (Bytes{0xC0, 0x06, 0x05, 0x03, 0x06}));
  EXPECT_EQ(frames[2].raw, (Bytes{0xC0, 0x06, 0x05, 0x03, 0x06}));
  EXPECT_EQ(frames[3].raw, (Bytes{0xC0, 0x06, 0x07, 0x07, 0x00, 0x10, 0x00}));
  EXPECT_EQ(frames[4].raw, (Bytes{0xC0, 0x06, 0x05, 0x03, 0x06}));
  const Bytes header = {0xC0, 0x06, 0x18, 0x03, 0x02, 0x00, 0x10, 0x00, 0xFB, 0x01, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(frames[5].raw, header);
  const Bytes record = {0x01, 0x00, 0x20, 0x00, 0x00, 0x47, 0x10, 0x78};
  const std::vector<SentFrame> writes = Kind(frames, 0x03);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[1].address, 0x001010u);
  EXPECT_EQ(writes[1].data, qvtest::Cat({record, record}));

  // Erases as the write address enters each sector; each sector's first block is 240 bytes,
  // then the rest of the first page, then whole pages; the last runs 0x4700..0x47FF.
  std::vector<uint32_t> erased;
  for (const SentFrame& f : Kind(frames, 0x07)) erased.push_back(f.address);
  EXPECT_EQ(erased, (std::vector<uint32_t>{0x001000, 0x002000, 0x003000, 0x004000}));
  const std::vector<SentFrame> blocks = Kind(frames, 0x08);
  for (const uint32_t sector : {0x2000u, 0x3000u, 0x4000u}) {
    SCOPED_TRACE(sector);
    auto at = [&](uint32_t a) {
      for (const SentFrame& b : blocks)
        if (b.address == a) return b.data.size();
      return size_t{0};
    };
    EXPECT_EQ(at(sector), 240u);
    EXPECT_EQ(at(sector + 240), 16u);
    EXPECT_EQ(at(sector + 256), 256u);
  }
  EXPECT_EQ(blocks.back().address, 0x004700u);
  EXPECT_EQ(blocks.back().data.size(), 256u);
  // A block never crosses a page and follows a write-enable; a first block follows its erase.
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].code != 0x08) continue;
    EXPECT_EQ(frames[i].address / 256, (frames[i].address + frames[i].data.size() - 1) / 256);
    EXPECT_EQ(frames[i - 1].raw, (Bytes{0xC0, 0x06, 0x05, 0x03, 0x06}));
    if (frames[i].address % 4096 == 0) {
      EXPECT_EQ(frames[i - 2].code, 0x07);
    }
  }
  // Empty entries for 2 .. 255, each behind a write-enable.
  EXPECT_EQ(writes.size(), 2u + 254u);
  EXPECT_EQ(writes[2].address, 0x001020u);
  EXPECT_EQ(writes[2].data, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(writes.back().address, 0x001FF0u);

  EXPECT_EQ(qvtest::FirstDifference(m.flash.Contents(),
                                    qvtest::ExpectedImage(Erased(m.flash.Size()), folder.expected)),
            "");
  EXPECT_TRUE(m.port.Errors().empty()) << m.port.Errors().front();
}

TEST(ContinuousRecording, FlashImagesOfFileLists) {
  struct Case {
    const char* what;
    std::function<void(Folder&)> files;
    bool lowSpeed = false;
  };
  const std::vector<Case> cases = {
      {"empty list", [](Folder&) {}},
      {"page boundary, first block, mid-page start, empty data, every format",
       [](Folder& f) {
         f.Add(11025, 16, 10000);        // ends at 0x4710: next starts at 0x4800, a page
         f.Add(22050, 16, 0x800 + 100);  // ends 100 bytes into the first block of 0x5000
         f.Add(11025, 8, 50);            // starts mid-page at 0x5064, fills that page
         f.Add(11025, 16, 0);            // start = end, no blocks
         f.Add(11025, 4, 5000);
         f.Add(11025, 8, 4096 * 3 + 7);
       }},
      {"a refused file keeps its number and its entry stays erased",
       [](Folder& f) {
         f.Add(11025, 16, 3000);
         f.AddStereo();
         f.Add(22050, 16, 700);
       }},
      {"a file shorter than it declares: what it holds, its last page padded",
       [](Folder& f) {
         f.Add(11025, 16, 1000, 2600);
         f.Add(11025, 8, 300);
       }},
      {"low speed: 32-byte first blocks",
       [](Folder& f) {
         f.Add(11025, 16, 10000);
         f.Add(11025, 16, 0x800 + 20);  // ends 20 bytes into the first block of 0x5000
         f.Add(11025, 8, 100);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessModule m;
    m.FillFlash();
    const Bytes before = m.flash.Contents();
    Folder folder;
    c.files(folder);
    RecordingRequest request = folder.Request();
    request.lowSpeed = c.lowSpeed;
    Observer obs;
    ContinuousRecording rec(m.session, obs);
    const RecordingResult result = rec.Run(request);
    EXPECT_EQ(result.ending, RecordingResult::Ending::Complete);
    EXPECT_EQ(qvtest::FirstDifference(
                  m.flash.Contents(),
                  qvtest::ExpectedImage(before, folder.expected, 0x7FFFFF, c.lowSpeed ? 32 : 240)),
              "");
    EXPECT_TRUE(m.port.Errors().empty()) << m.port.Errors().front();
    int refused = 0;
    for (const ImageFile& f : folder.expected) refused += f.refused;
    EXPECT_EQ(result.refused, refused);
    EXPECT_EQ(obs.refusals.size(), static_cast<size_t>(refused));
  }
}

TEST(ContinuousRecording, StopDuringTheSecondOfThreeFiles) {
  InProcessModule m;
  Folder folder;
  folder.Add(11025, 16, 6000);
  folder.Add(11025, 16, 9000);
  folder.Add(11025, 16, 3000);
  Observer obs;
  obs.onProgress = [&](int file, uint32_t percent) {
    if (file == 1 && percent >= 50) m.session.StopFlag = 1;
  };
  ContinuousRecording rec(m.session, obs);
  const RecordingResult result = rec.Run(folder.Request());
  EXPECT_EQ(result.ending, RecordingResult::Ending::Stopped);

  // The index: header 3, entry 2 with its full end, entry 3 erased, 4 .. 255 empty.
  Bytes want = qvtest::ExpectedImage(Erased(m.flash.Size()), folder.expected);
  for (int i = 0; i < 16; ++i) want[0x1030 + i] = 0xFF;
  const Bytes got = m.flash.Contents();
  EXPECT_EQ(qvtest::FirstDifference(Bytes(got.begin() + 0x1000, got.begin() + 0x2000),
                                    Bytes(want.begin() + 0x1000, want.begin() + 0x2000)),
            "");
  // The first file whole, the second only its beginning, then nothing.
  const uint32_t s2 = 0x2000 + 6144;  // 0x2000 + 6000, rounded up to a page
  EXPECT_EQ(got[0x1022], 0x38);       // entry 2 starts at 0x003800
  EXPECT_TRUE(std::equal(got.begin() + 0x2000, got.begin() + 0x2000 + 6000,
                         folder.expected[0].data.begin()));
  size_t k = 0;
  while (k < 9000 && got[s2 + k] == folder.expected[1].data[k]) ++k;
  EXPECT_GT(k, 2000u);
  EXPECT_LT(k, 7000u);
  for (size_t a = s2 + k; a < 0x8000; ++a) ASSERT_EQ(got[a], 0xFF) << std::hex << a;
}

TEST(ContinuousRecording, MemoryFullCutsAndLeavesOutFilesAndSaysSo) {
  struct Case {
    const char* model;
    uint32_t limit;
    uint32_t flashSize;
  };
  for (const Case& c : {Case{"KXB500", 0x7FFFFF, 8u << 20}, Case{"HCX", 0xFFFFFE, 16u << 20}}) {
    SCOPED_TRACE(c.model);
    InProcessModule m({}, c.flashSize);
    Folder folder;
    folder.Add(11025, 16, 3000);
    // Holds more than the memory has room for.
    folder.Add(11025, 16, c.limit);
    folder.Add(22050, 16, 1000);
    RecordingRequest request = folder.Request();
    request.model = QString::fromLatin1(c.model);
    Observer obs;
    ContinuousRecording rec(m.session, obs);
    const RecordingResult result = rec.Run(request);
    EXPECT_EQ(result.cut, 1);
    EXPECT_EQ(result.leftOut, 1);
    EXPECT_EQ(qvtest::FirstDifference(
                  m.flash.Contents(),
                  qvtest::ExpectedImage(Erased(m.flash.Size()), folder.expected, c.limit)),
              "");
    // The file left out is marked empty, not given an entry that wraps or runs backwards.
    EXPECT_EQ(m.flash.Read(0x1030, 16), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(qvtest::Addr(m.flash.Read(0x1020, 8).data() + 4), c.limit);
    QStringList memoryLines;
    for (const QString& l : obs.log)
      if (l.startsWith("Memory full")) memoryLines << l;
    ASSERT_EQ(memoryLines.size(), 2);
    EXPECT_TRUE(memoryLines[0].contains("f001.wav was cut")) << memoryLines[0].toStdString();
    EXPECT_TRUE(memoryLines[1].contains("f002.wav was not stored")) << memoryLines[1].toStdString();
    EXPECT_TRUE(m.port.Errors().empty()) << m.port.Errors().front();
  }
}

TEST(ContinuousRecording, AFileThatDeclaresMoreThanItHoldsStoresWhatItHolds) {
  // A writer that streams puts 0xFFFFFFFF in the data chunk's size: the 2 KB it holds go in,
  // not 8 MB of padding, and the files after it are stored too.
  InProcessModule m;
  Folder folder;
  folder.Add(11025, 16, 2000, 0xFFFFFFFF);
  folder.Add(22050, 16, 700);
  Observer obs;
  ContinuousRecording rec(m.session, obs);
  const RecordingResult result = rec.Run(folder.Request());
  EXPECT_EQ(result.ending, RecordingResult::Ending::Complete);
  EXPECT_EQ(result.segments, 2);
  EXPECT_EQ(result.cut + result.leftOut, 0);
  EXPECT_EQ(result.audioBytes, 2048u + 768u);  // each padded to its last page's end
  EXPECT_EQ(qvtest::Addr(m.flash.Read(0x1010, 8).data() + 4), 0x2000u + 2000u);
  EXPECT_EQ(qvtest::FirstDifference(m.flash.Contents(),
                                    qvtest::ExpectedImage(Erased(m.flash.Size()), folder.expected)),
            "");
  QStringList told;
  for (const QString& l : obs.log)
    if (l.contains("declares")) told << l;
  EXPECT_EQ(told, QStringList{"f000.wav declares 4294967295 bytes, holds 2000: the 2000 bytes are "
                              "stored"});
}

TEST(ContinuousRecording, MoreFilesThanTheIndexHolds) {
  InProcessModule m;
  Folder folder;
  for (int i = 0; i < 257; ++i) folder.Add(11025, 8, 20);
  Observer obs;
  ContinuousRecording rec(m.session, obs);
  const RecordingResult result = rec.Run(folder.Request());
  EXPECT_EQ(result.segments, 255);
  EXPECT_EQ(result.leftOut, 2);
  EXPECT_EQ(m.flash.Read(0x1001, 1)[0], 255);  // the header counts what is stored
  EXPECT_EQ(qvtest::FirstDifference(m.flash.Contents(),
                                    qvtest::ExpectedImage(Erased(m.flash.Size()), folder.expected)),
            "");
  EXPECT_TRUE(obs.log.back().contains("2 files from f255.wav on")) << obs.log.back().toStdString();
}

TEST(ContinuousRecording, LogLinesCountPaddingInChineseCodePageBytes) {
  EXPECT_EQ(RecordingLogLine("a.wav", 1, 1200),
            QString("文件： a.wav") + QString(16, ' ') + "  段号：1      长度：1200");
  // Two bytes per Chinese character: 7 + 8 = 15, so 13 blanks.
  EXPECT_EQ(RecordingLogLine("欢迎光临", 12, 0),
            QString("文件： 欢迎光临") + QString(13, ' ') + "  段号：12      长度：0");
  // A name longer than the column gets no blanks.
  const QString longName(40, 'x');
  EXPECT_EQ(RecordingLogLine(longName, 3, 5), "文件： " + longName + "  段号：3      长度：5");
}

TEST(ContinuousRecording, EraseRepliesAreSeenAtAnyLineRateAndEraseTime) {
  // Batch mode aborts on an unconfirmed erase: a missed reply would show.
  for (const uint32_t baud : {115200u, 460800u}) {
    for (const uint32_t eraseMs : {45u, 300u, 1200u}) {
      SCOPED_TRACE(std::to_string(baud) + " baud, erase " + std::to_string(eraseMs) + " ms");
      ModuleConfig config;
      config.eraseMs = eraseMs;
      InProcessModule m(config, FlashModel::kDefaultSize, baud);
      Folder folder;
      folder.Add(22050, 16, 4096 * 4);
      Observer obs;
      ContinuousRecording rec(m.session, obs);
      const RecordingResult result = rec.Run(folder.Request());
      EXPECT_EQ(result.ending, RecordingResult::Ending::Complete);
      EXPECT_EQ(m.session.BatchState, 0);
    }
  }
}

TEST(ContinuousRecording, BatchAbortsWhenTheModuleDoesNotConfirmAnErase) {
  ModuleConfig slow;
  slow.eraseMs = 2000;
  InProcessModule m(slow);
  m.session.DevicePresent = 255;
  m.session.BatchState = 4;
  Folder folder;
  folder.Add(11025, 16, 3000);
  folder.Add(11025, 16, 3000);
  Observer obs;
  ContinuousRecording rec(m.session, obs);
  const RecordingResult result = rec.Run(folder.Request());
  EXPECT_EQ(result.ending, RecordingResult::Ending::EraseNotConfirmed);
  EXPECT_EQ(m.session.StopFlag, 1);
  EXPECT_EQ(m.session.DevicePresent, 0);
  EXPECT_EQ(m.session.BatchState, 2);
  // The index sector's erase went unconfirmed too: nothing more was sent.
  EXPECT_EQ(result.segments, 0);
  // Outside batch mode the same module is written through; the reply is only late.
  InProcessModule m2(slow);
  RecordingRequest request = folder.Request();
  request.batch = false;
  ContinuousRecording rec2(m2.session, obs);
  EXPECT_EQ(rec2.Run(request).ending, RecordingResult::Ending::Complete);
  EXPECT_EQ(
      qvtest::FirstDifference(m2.flash.Contents(),
                              qvtest::ExpectedImage(Erased(m2.flash.Size()), folder.expected)),
      "");
}

TEST(ContinuousRecording, OneLostEraseReplyCostsOneWait) {
  // The time from one sector's erase to the next, before and after the sector whose reply is
  // lost: after it, the recording goes on at its old pace.
  struct Case {
    uint32_t baud;
    uint32_t dropped;  // the erase whose reply is lost: 1 is the index sector's
  };
  for (const Case c : {Case{115200, 5}, Case{460800, 5}, Case{115200, 1}}) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, reply " + std::to_string(c.dropped) + " lost");
    ModuleConfig config;
    config.dropEraseReplies = {c.dropped};
    InProcessModule m(config, FlashModel::kDefaultSize, c.baud);
    m.session.DevicePresent = 255;  // connected
    Folder folder;
    folder.Add(22050, 16, 4096 * 10);
    RecordingRequest request = folder.Request();
    request.batch = false;
    Observer obs;
    ContinuousRecording rec(m.session, obs);
    std::vector<uint32_t> sectorStarts;  // virtual time at which each audio sector begins
    obs.onProgress = [&](int, uint32_t percent) {
      if (percent < 100 && rec.WriteAddress % kSectorSize == 0)
        sectorStarts.push_back(m.clock.Now());
    };
    const RecordingResult result = rec.Run(request);
    EXPECT_EQ(result.ending, RecordingResult::Ending::Complete);
    EXPECT_EQ(
        qvtest::FirstDifference(m.flash.Contents(),
                                qvtest::ExpectedImage(Erased(m.flash.Size()), folder.expected)),
        "");
    ASSERT_EQ(sectorStarts.size(), 10u);
    std::vector<uint32_t> gaps;
    for (size_t i = 1; i < sectorStarts.size(); ++i)
      gaps.push_back(sectorStarts[i] - sectorStarts[i - 1]);
    // Erase n (from 2 on) is the one of audio sector n - 2: the gap that holds the lost wait.
    const size_t lostGap = c.dropped >= 2 ? c.dropped - 2 : SIZE_MAX;
    const uint32_t before = gaps[0];
    for (size_t i = 1; i < gaps.size(); ++i) {
      SCOPED_TRACE("gap " + std::to_string(i));
      if (i == lostGap) {
        EXPECT_GT(gaps[i], before + 1000);  // the one wait: about 1.3 s
        continue;
      }
      EXPECT_LE(gaps[i] * 10, before * 12);
    }
    // The log names the sector whose erase went unconfirmed.
    const uint32_t sector = c.dropped == 1 ? 0x1000 : 0x2000 + (c.dropped - 2) * 0x1000;
    bool named = false;
    for (const QString& l : obs.log)
      named |= l.contains(QString::asprintf("did not confirm the erase of sector 0x%06X", sector));
    EXPECT_TRUE(named);
  }
}

TEST(ContinuousRecording, AModulePulledMidwayEndsTheRecordingUnconfirmed) {
  // Four files, the module pulled during the second: the recording stops at the second erase
  // that goes unanswered, sends nothing more, and does not claim the file it was in.
  InProcessModule m;
  m.session.DevicePresent = 255;  // connected
  Folder folder;
  for (int i = 0; i < 4; ++i) folder.Add(11025, 16, 4096 * 4 + 100);
  RecordingRequest request = folder.Request();
  request.batch = false;
  Observer obs;
  std::vector<uint32_t> percents;
  uint32_t pulledAt = 0;
  size_t sentAtPull = 0;
  obs.onProgress = [&](int file, uint32_t percent) {
    if (file == 1) percents.push_back(percent);
    if (file == 1 && percent >= 30 && !pulledAt) {
      m.module.Unplug();
      pulledAt = m.clock.Now();
      sentAtPull = m.port.Sent().size();
    }
  };
  ContinuousRecording rec(m.session, obs);
  const RecordingResult result = rec.Run(request);
  EXPECT_EQ(result.ending, RecordingResult::Ending::ModuleStopped);
  EXPECT_EQ(result.writeFailures, 0u);
  ASSERT_GT(pulledAt, 0u);
  // The first sector it did not answer: file 2 starts at 0x6100, its sectors at 0x7000 ...
  EXPECT_EQ(result.stoppedAt, 0x8000u);
  EXPECT_EQ(ModuleStoppedText(result.stoppedAt),
            "the module stopped answering at 0x008000; the recording is not complete: connect "
            "again and record again");
  // Two erase waits, not the rest of the files.
  EXPECT_LT(m.clock.Now() - pulledAt, 3500u);
  ASSERT_FALSE(percents.empty());
  EXPECT_LT(percents.back(), 100u);
  // After the second unanswered erase: no block, no index entry.
  const Bytes after(m.port.Sent().begin() + static_cast<long>(sentAtPull), m.port.Sent().end());
  const std::vector<SentFrame> frames = qvtest::ParseSent(after);
  ASSERT_FALSE(frames.empty());
  size_t lastErase = 0;
  int erases = 0;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].code == 0x07) lastErase = i, ++erases;
  EXPECT_EQ(erases, 2);
  // Its write-enable and first block were already on their way; nothing follows them.
  EXPECT_EQ(frames.size(), lastErase + 3);
  EXPECT_TRUE(Kind(frames, 0x03).empty());  // no index entry, no empty entries

  // One lost reply alone is not "stopped": only two in a row with nothing between.
  InProcessModule quiet;  // "No Return": never answered anything, so never "stopped"
  quiet.module.Unplug();
  Folder small;
  small.Add(11025, 16, 4096 * 2);
  RecordingRequest r2 = small.Request();
  r2.batch = false;
  ContinuousRecording rec2(quiet.session, obs);
  EXPECT_EQ(rec2.Run(r2).ending, RecordingResult::Ending::Complete);
}

TEST(ContinuousRecording, AnAdapterPulledMidwayStopsTheRecordingAtOnce) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "not batch");
    InProcessModule m;
    m.session.DevicePresent = 255;
    Folder folder;
    folder.Add(11025, 16, 20000);
    folder.Add(11025, 16, 3000);
    Observer obs;
    uint32_t pulledAt = 0;
    std::vector<uint32_t> percents;
    obs.onProgress = [&](int file, uint32_t percent) {
      if (file == 0) percents.push_back(percent);
      if (file == 0 && percent >= 30 && !pulledAt) {
        m.port.SetVanished(true);
        pulledAt = m.clock.Now();
      }
    };
    std::vector<QString> problems;
    QObject::connect(&m.session, &Session::linkProblem,
                     [&](const QString& cause) { problems.push_back(cause); });
    RecordingRequest request = folder.Request();
    request.batch = batch;
    ContinuousRecording rec(m.session, obs);
    const RecordingResult result = rec.Run(request);
    EXPECT_EQ(result.ending, RecordingResult::Ending::PortFailed);
    EXPECT_EQ(result.firstWriteFailure, "the port went away: Input/output error");
    // Only the rest of the block in progress was tried, and nothing was waited for.
    EXPECT_LE(result.writeFailures, 3u);
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_LT(m.clock.Now() - pulledAt, 100u);
    EXPECT_LT(percents.back(), 100u);
    EXPECT_EQ(m.session.BatchState, batch ? 2 : 0);
  }
}

TEST(SegmentIndex, Records) {
  EXPECT_EQ(SegmentEntry(1, 0x002000, 0x004710),
            (Bytes{1, 0, 0x20, 0, 0, 0x47, 0x10, 0x78, 1, 0, 0x20, 0, 0, 0x47, 0x10, 0x78}));
  EXPECT_EQ(HeaderEntry(0), (Bytes{0xFA, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(EmptyEntry(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(IndexEntryAddress(255), 0x001FF0u);
}
