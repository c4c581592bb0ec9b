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
      {"a file shorter than it declares is padded with erased bytes",
       [](Folder& f) { f.Add(11025, 16, 1000, 2600); }},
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
    // Claims more than the memory holds; its last bytes are not in the file at all.
    folder.Add(11025, 16, 2000, c.limit);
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
  EXPECT_EQ(result.segments, 1);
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

TEST(ContinuousRecording, AnAdapterPulledMidwayIsReportedNotCompleted) {
  InProcessModule m;
  Folder folder;
  folder.Add(11025, 16, 20000);
  folder.Add(11025, 16, 3000);
  Observer obs;
  obs.onProgress = [&](int file, uint32_t percent) {
    if (file == 0 && percent >= 30) m.port.SetVanished(true);
  };
  std::vector<QString> problems;
  QObject::connect(&m.session, &Session::linkProblem,
                   [&](const QString& cause) { problems.push_back(cause); });
  ContinuousRecording rec(m.session, obs);
  const uint32_t t0 = m.clock.Now();
  const RecordingResult result = rec.Run(folder.Request());
  EXPECT_GT(result.writeFailures, 0u);
  EXPECT_EQ(result.firstWriteFailure, "the port went away: Input/output error");
  // Told once, not once per frame.
  EXPECT_EQ(problems.size(), 1u);
  // No hang: the remaining writes fail at once.
  EXPECT_LT(m.clock.Now() - t0, 20000u);
}

TEST(SegmentIndex, Records) {
  EXPECT_EQ(SegmentEntry(1, 0x002000, 0x004710),
            (Bytes{1, 0, 0x20, 0, 0, 0x47, 0x10, 0x78, 1, 0, 0x20, 0, 0, 0x47, 0x10, 0x78}));
  EXPECT_EQ(HeaderEntry(0), (Bytes{0xFA, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(EmptyEntry(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(IndexEntryAddress(255), 0x001FF0u);
}
