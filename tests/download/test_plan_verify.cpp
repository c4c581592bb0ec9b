// The recording plan against what a continuous recording really leaves in the simulated module,
// the read-back verification of a recorded and configured module, and the estimate's report.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/SetConfiguration.h"
#include "download/AudioFile.h"
#include "download/ContinuousRecording.h"
#include "download/Estimate.h"
#include "download/RecordingPlan.h"
#include "download/SegmentIndex.h"
#include "download/Verify.h"
#include "link/MemoryRead.h"
#include "sim/DemoAudio.h"
#include "tests/support/FlashImage.h"
#include "tests/support/InProcessModule.h"

using namespace qv;
using qvtest::Bytes;
using qvtest::InProcessModule;
using qvtest::SentFrame;

namespace {

struct Folder {
  QTemporaryDir dir;
  std::vector<RecordingFile> files;

  // A mono file holding n pattern bytes, declared as n unless told.
  void Add(uint32_t rate, uint16_t bits, uint32_t n, std::optional<uint32_t> declared = {},
           uint8_t seed = 0) {
    WavLayout layout;
    layout.sampleRate = rate;
    layout.bitsPerSample = bits;
    layout.data = PatternBytes(n, static_cast<uint8_t>(files.size() * 31 + 1 + seed));
    layout.declaredDataSize = declared;
    Write(BuildWav(layout));
  }
  void Write(const Bytes& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03zu.wav", files.size());
    const QString path = dir.path() + "/" + name;
    std::string error;
    EXPECT_TRUE(WriteFileBytes(path.toStdString(), bytes, &error)) << error;
    // Playing time 0: nothing paces the recording here.
    files.push_back(RecordingFile{path, QString::fromLatin1(name), 0});
  }
  RecordingRequest Request(const QString& model = QStringLiteral("KXB500"),
                           bool lowSpeed = false) const {
    RecordingRequest r;
    r.files = files;
    r.model = model;
    r.lowSpeed = lowSpeed;
    return r;
  }
};

RecordingResult Record(InProcessModule& m, const RecordingRequest& request) {
  RecordingObserver quiet;
  ContinuousRecording rec(m.session, quiet);
  return rec.Run(request);
}

ConfigControls Controls() {
  ConfigControls c;
  c.baudText = "9600 BPS";
  c.idText = "1";
  c.triggerText = "CLOSE 1 (H->L)";
  c.model = "KXB500";
  c.deviceVersion = 0x18;
  for (int n = 0; n < 8; ++n) c.roadText[n] = "CLOSE 1 (H->L)";
  c.paramText = "12 34 56";
  return c;
}

// Every block of the configuration sector: the parameter block, the keypad map, the key table.
SetInput FullSet() {
  SetInput in;
  in.controls = Controls();
  in.controls.roadIndex[0] = 7;
  in.controls.roadText[0] = "custom2";
  in.controls.triggerIndex = 11;
  in.controls.triggerText = "Key Board3";
  in.controls.wireless = true;
  in.keypad.KeyValue[5] = 3;
  in.keypad.KeyTrigger[5] = 1;
  for (int i = 0; i < 64; ++i) in.keys.push_back({"12 34 56", QString::number(i + 1), "2"});
  return in;
}

// Clears the lowest set bit of the byte at address, as a flash cell that lost a bit: the
// program can only clear bits. Returns the byte before.
uint8_t Damage(InProcessModule& m, uint32_t address) {
  const uint8_t before = m.flash.Read(address);
  EXPECT_NE(before, 0) << std::hex << address << " has no bit left to clear";
  const uint8_t after = static_cast<uint8_t>(before & (before - 1));
  m.flash.WriteEnable();
  m.flash.Program(address, &after, 1);
  EXPECT_EQ(m.flash.Read(address), after);
  return before;
}

}  // namespace

TEST(RecordingPlan, AgreesWithWhatTheRecordingLeavesAndSends) {
  struct Case {
    const char* what;
    std::function<void(Folder&)> files;
    QString model = QStringLiteral("KXB500");
    bool lowSpeed = false;
    uint32_t flashSize = FlashModel::kDefaultSize;
    uint32_t baud = 115200;
  };
  const Case cases[] = {
      {"empty list", [](Folder&) {}},
      {"the 10000-byte example", [](Folder& f) { f.Add(11025, 16, 10000); }},
      {"page boundaries and first blocks",
       [](Folder& f) {
         f.Add(11025, 16, 10000);          // ends 0x4710: the next starts at the page 0x4800
         f.Add(22050, 16, 0x800 + 100);    // ends 100 bytes into the first block of 0x5000
         f.Add(11025, 8, 50);              // starts mid-page at 0x5064
         f.Add(11025, 16, 0);              // start = end, no blocks
         f.Add(11025, 4, 0x1000 - 0x100);  // from 0x5100 up to the sector 0x6000 exactly
         f.Add(11025, 16, 240);            // its one block is the first block of 0x6000
         f.Add(11025, 8, 10);              // from 0x60F0 to the end of that page
         f.Add(11025, 16, 4096 * 3 + 7);
       }},
      {"refused files keep their numbers",
       [](Folder& f) {
         f.Add(11025, 16, 3000);
         f.Write(MakeWav(2, 11025, 16, PatternBytes(500)));
         f.Write(Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
         f.Add(44100, 16, 700);
         f.Add(22050, 16, 700);
       }},
      {"a file shorter than it declares", [](Folder& f) { f.Add(11025, 16, 1000, 9000); }},
      {"a writer's unknown size (0xFFFFFFFF), then another file",
       [](Folder& f) {
         f.Add(11025, 16, 2000, 0xFFFFFFFF);
         f.Add(22050, 16, 700);
       }},
      {"low speed: 32-byte first blocks",
       [](Folder& f) {
         f.Add(11025, 16, 10000);
         f.Add(11025, 16, 0x800 + 20);  // ends 20 bytes into the first block of 0x5000
         f.Add(11025, 8, 100);
       },
       QStringLiteral("KXB500"), true},
      {"memory full",
       [](Folder& f) {
         f.Add(11025, 16, 3000);
         f.Add(11025, 16, 0x7FFFFF);  // holds more than the memory has room for
         f.Add(22050, 16, 1000);
         f.Add(11025, 8, 0);
       }},
      {"memory full, HCX",
       [](Folder& f) {
         f.Add(11025, 16, 3000);
         f.Add(11025, 16, 0xFFFFFE);
         f.Add(22050, 16, 1000);
       },
       QStringLiteral("HCX"), false, 16u << 20},
      {"more files than the index holds",
       [](Folder& f) {
         for (int i = 0; i < 257; ++i) f.Add(11025, 8, 20);
       }},
      {"460800 baud: erase replies come after the first blocks",
       [](Folder& f) { f.Add(22050, 16, 4096 * 5 + 300); }, QStringLiteral("KXB500"), false,
       FlashModel::kDefaultSize, 460800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    c.files(folder);
    const RecordingPlan plan = PlanRecording(folder.files, c.model, c.lowSpeed);
    ASSERT_EQ(plan.files.size(), folder.files.size());
    EXPECT_EQ(plan.memoryLimit, MemoryLimitFor(c.model));

    InProcessModule m({}, c.flashSize, c.baud);
    m.FillFlash();
    const uint64_t t0 = m.clock.NowUs();
    const RecordingResult result = Record(m, folder.Request(c.model, c.lowSpeed));
    const double seconds = (m.clock.NowUs() - t0) / 1e6;
    ASSERT_EQ(result.ending, RecordingResult::Ending::Complete);
    EXPECT_TRUE(m.port.Errors().empty()) << m.port.Errors().front();

    EXPECT_EQ(
        qvtest::FirstDifference(m.flash.Read(kIndexBase, kSectorSize), ExpectedIndexSector(plan)),
        "");
    EXPECT_EQ(m.port.Sent().size(), plan.lineBytes);
    size_t bad = 0;
    const std::vector<SentFrame> frames = qvtest::ParseSent(m.port.Sent(), &bad);
    EXPECT_EQ(bad, SIZE_MAX);
    uint32_t erases = 0, blocks = 0;
    std::vector<uint16_t> firstBlocks;
    for (size_t i = 0; i < frames.size(); ++i) {
      erases += frames[i].code == CmdSectorErase;
      blocks += frames[i].code == CmdBlockWrite;
      // The block behind an erase (past a write-enable) is the sector's first.
      if (frames[i].code == CmdSectorErase && i + 2 < frames.size() &&
          frames[i + 2].code == CmdBlockWrite)
        firstBlocks.push_back(static_cast<uint16_t>(frames[i + 2].data.size()));
    }
    EXPECT_EQ(erases, plan.erases);
    EXPECT_EQ(blocks, plan.blocks);
    EXPECT_EQ(firstBlocks, plan.firstBlocks);

    // What the recording reports agrees with the plan's account of each file, and each stored
    // file's addresses are those its entry holds.
    int stored = 0, refused = 0, cut = 0, leftOut = 0;
    uint64_t audio = 0;
    for (const PlannedFile& p : plan.files) {
      if (p.accepted && p.segment > 0 && !p.leftOut) {
        const Bytes entry = m.flash.Read(IndexEntryAddress(static_cast<uint32_t>(p.segment)), 8);
        EXPECT_EQ(qvtest::Addr(entry.data() + 1), p.start) << p.file.name.toStdString();
        EXPECT_EQ(qvtest::Addr(entry.data() + 4), p.end) << p.file.name.toStdString();
      }
      stored += p.accepted && p.segment > 0 && !p.leftOut;
      refused += !p.accepted && p.segment > 0;
      cut += p.cut;
      leftOut += p.leftOut || p.segment == 0;
      if (p.HasAudio()) audio += p.end - p.start;
    }
    EXPECT_EQ(result.segments, stored);
    EXPECT_EQ(result.refused, refused);
    EXPECT_EQ(result.cut, cut);
    EXPECT_EQ(result.leftOut, leftOut);
    EXPECT_EQ(plan.audioBytes, audio);

    // The ceiling is the best the protocol allows: the recording on the modelled line takes
    // no less, and hardly more. The module times an erase from the whole millisecond its frame
    // arrived in.
    const double ceiling = plan.CeilingSeconds(c.baud);
    EXPECT_GE(seconds, ceiling - 0.001 * plan.erases);
    EXPECT_LE(seconds, ceiling * 1.01 + 0.005);
  }
}

TEST(RecordingPlan, TheTenThousandByteExampleByHand) {
  Folder folder;
  folder.Add(11025, 16, 10000);
  const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), false);
  ASSERT_EQ(plan.files.size(), 1u);
  const PlannedFile& f = plan.files[0];
  EXPECT_TRUE(f.accepted);
  EXPECT_EQ(f.segment, 1);
  EXPECT_EQ(f.formatCode, kFormat11025Hz16Bit);
  EXPECT_EQ(f.start, 0x002000u);
  EXPECT_EQ(f.end, 0x004710u);
  EXPECT_EQ(plan.writeEnd, 0x004800u);
  EXPECT_EQ(plan.audioBytes, 10000u);
  // Sectors 0x2000 and 0x3000: 240, 16, then 15 pages; 0x4000: 240, 16, then 7 pages.
  EXPECT_EQ(plan.erases, 4u);
  EXPECT_EQ(plan.blocks, 43u);
  EXPECT_EQ(plan.firstBlocks, (std::vector<uint16_t>{240, 240, 240}));
  // Write-start 4; erases 17 each; entries 29 each (header, segment, 254 empty); blocks 14
  // each plus 0x2800 bytes of data up to the page end.
  EXPECT_EQ(plan.lineBytes, 4u + 4 * 17 + 256 * 29 + 43 * 14 + 0x2800);
  // At 115200 baud the first blocks outlast the 45 ms erase; the index erase's reply comes
  // 10 ms after its wait, and crosses the line in four byte times.
  const double byteTime = 10.0 / 115200;
  EXPECT_NEAR(plan.CeilingSeconds(115200),
              plan.lineBytes * byteTime + 0.050 + 4 * 0.035 + 43 * 0.001 + 0.010 + 4 * byteTime,
              1e-9);
  // A slower erase is waited for after every sector's first block too.
  const double late = 0.300 + 4 * byteTime - ((5 + 9 + 240) * byteTime + 0.035);
  EXPECT_NEAR(plan.CeilingSeconds(115200, 300) - plan.CeilingSeconds(115200),
              (0.300 - 0.045) + 3 * late, 1e-9);

  const Bytes sector = ExpectedIndexSector(plan);
  const Bytes header = {0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes record = {0x01, 0x00, 0x20, 0x00, 0x00, 0x47, 0x10, 0x78};
  EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 16), qvtest::Cat({header, header}));
  EXPECT_EQ(Bytes(sector.begin() + 16, sector.begin() + 32), qvtest::Cat({record, record}));
  EXPECT_EQ(Bytes(sector.begin() + 32, sector.begin() + 48),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Verify, ARecordedAndConfiguredModulePasses) {
  struct Case {
    const char* what;
    std::function<void(SetInput&)> change;
  };
  const Case cases[] = {
      {"parameter block, keypad map and key table", [](SetInput&) {}},
      {"both parameter blocks on the same bytes",
       [](SetInput& in) {
         in.controls.triggerIndex = 15;
         in.controls.triggerText = "custom4";
         in.controls.wireless = false;
       }},
      {"the record alone",
       [](SetInput& in) {
         in = SetInput{Controls(), {}, {}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessModule m;
    m.FillFlash();
    Folder folder;
    folder.Add(11025, 16, 10000);
    folder.Add(22050, 16, 20);         // shorter than both edges together
    folder.Add(11025, 8, 0);           // no audio to sample
    folder.Add(11025, 16, 700, 3000);  // its last bytes are erased: the file has no more
    ASSERT_EQ(Record(m, folder.Request()).ending, RecordingResult::Ending::Complete);
    SetInput in = FullSet();
    c.change(in);
    const SetFrames frames = BuildSetFrames(in);
    ASSERT_TRUE(frames.problem.isEmpty()) << frames.problem.toStdString();
    ASSERT_EQ(RunSet(m.session, frames).outcome, SetResult::Outcome::Done);

    const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), false);
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    const VerifyReport report =
        VerifyModule(m.session, &plan, &frames, [&](uint32_t d, uint32_t t) {
          steps.push_back({d, t});
        });
    EXPECT_TRUE(report.Passed()) << report.problem.toStdString() << " "
                                 << (report.mismatches.empty()
                                         ? std::string()
                                         : report.mismatches[0].where.toStdString());
    // Configuration 0x300, index 4096, the 10000-byte file's 16 + 16 + 8 * 5, the short one's
    // 20 and the fourth file's 72.
    EXPECT_EQ(report.bytesRead, 0x300u + 4096 + 72 + 20 + 72);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), std::make_pair(0u, report.bytesRead));
    EXPECT_EQ(steps.back(), std::make_pair(report.bytesRead, report.bytesRead));
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].first, steps[i - 1].first);
    EXPECT_TRUE(m.port.Errors().empty()) << m.port.Errors().front();
  }
}

TEST(Verify, OneChangedByteIsReportedWithItsAddressAndPlace) {
  // Segment 1 holds 10000 bytes from 0x2000, segment 2 3000 bytes from 0x4800.
  struct Case {
    const char* what;
    uint32_t address;
    const char* where;
  };
  const Case cases[] = {
      {"index header", 0x001001, "segment index header"},
      {"index entry", 0x001020 + 5, "segment index entry 2"},
      {"empty entry", 0x001030, "segment index entry 3"},
      {"record copy", 0x000010 + 3, "configuration record copy 2"},
      {"parameter block", 0x000031, "parameter block"},
      {"keypad map", 0x000045, "keypad map block"},
      {"key entry", 0x000100 + 8 * 4 + 1, "wireless key entry 5"},
      {"first audio byte", 0x004800, "audio of segment 2 (f001.wav)"},
      {"last audio byte", 0x004800 + 3000 - 1, "audio of segment 2 (f001.wav)"},
      {"first run between the edges", 0x002000 + 16, "audio of segment 1 (f000.wav)"},
      {"last run between the edges", 0x002000 + 10000 - 17, "audio of segment 1 (f000.wav)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessModule m;
    Folder folder;
    folder.Add(11025, 16, 10000);
    folder.Add(11025, 16, 3000);
    ASSERT_EQ(Record(m, folder.Request()).ending, RecordingResult::Ending::Complete);
    const SetFrames frames = BuildSetFrames(FullSet());
    ASSERT_EQ(RunSet(m.session, frames).outcome, SetResult::Outcome::Done);
    const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), false);
    ASSERT_TRUE(VerifyModule(m.session, &plan, &frames).Passed());

    const uint8_t before = Damage(m, c.address);
    const VerifyReport report = VerifyModule(m.session, &plan, &frames);
    EXPECT_FALSE(report.Passed());
    EXPECT_TRUE(report.problem.isEmpty()) << report.problem.toStdString();
    ASSERT_EQ(report.mismatches.size(), 1u);
    const VerifyMismatch& mm = report.mismatches[0];
    EXPECT_EQ(mm.address, c.address);
    EXPECT_EQ(mm.expected, before);
    EXPECT_EQ(mm.actual, m.flash.Read(c.address));
    EXPECT_EQ(mm.where, QString::fromLatin1(c.where));
  }
}

// Full: every byte the recording wrote, the rest of each last page included, and nothing it
// did not write (the flash held a pattern before).
TEST(Verify, FullReadsEveryWrittenByteAndFindsWhatTheSampleMisses) {
  InProcessModule m;
  m.FillFlash();
  Folder folder;
  folder.Add(11025, 16, 10000);         // ends mid-page: the last block runs to 0x4800
  folder.Add(22050, 16, 0x800 + 100);   // ends inside the first block of 0x5000
  folder.Add(11025, 8, 50);             // mid-page
  folder.Add(11025, 16, 700, 3000);     // the file holds less than it declares
  folder.Add(11025, 4, 4096 * 2 + 33);  // across two sector boundaries
  ASSERT_EQ(Record(m, folder.Request()).ending, RecordingResult::Ending::Complete);
  const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), false);
  uint32_t written = 0;
  for (const PlannedFile& p : plan.files) written += p.writeEnd - p.start;
  EXPECT_EQ(plan.files[0].writeEnd, 0x4800u);
  EXPECT_EQ(plan.files[1].writeEnd, plan.files[1].end);

  VerifyReport full = VerifyModule(m.session, &plan, nullptr, {}, VerifyScope::Full);
  EXPECT_TRUE(full.Passed()) << full.problem.toStdString()
                             << (full.mismatches.empty() ? ""
                                                         : full.mismatches[0].where.toStdString());
  EXPECT_EQ(full.bytesRead, 4096 + written);

  struct Case {
    const char* what;
    uint32_t address;
    const char* where;
  } cases[] = {
      {"between the sampled runs", 0x002000 + 5003, "audio of segment 1 (f000.wav)"},
      {"past the data, in the rest of its page", 0x002000 + 10000 + 7,
       "audio of segment 1 (f000.wav)"},
      {"past what a file that ran short holds, in the rest of its page", plan.files[3].end + 7,
       "audio of segment 4 (f003.wav)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Damage(m, c.address);
    EXPECT_TRUE(VerifyModule(m.session, &plan, nullptr).Passed());
    full = VerifyModule(m.session, &plan, nullptr, {}, VerifyScope::Full);
    ASSERT_EQ(full.mismatches.size(), 1u);
    EXPECT_EQ(full.mismatches[0].address, c.address);
    EXPECT_EQ(full.mismatches[0].where, QString::fromLatin1(c.where));
    // Put it back for the next case: the sector is rewritten as the recording left it.
    ASSERT_EQ(Record(m, folder.Request()).ending, RecordingResult::Ending::Complete);
  }
}

TEST(Verify, AModuleHoldingSomethingElseFails) {
  Folder recorded;
  recorded.Add(11025, 16, 10000);
  recorded.Add(11025, 8, 3000);
  Folder other;
  other.Add(11025, 16, 10000, {}, 90);  // same size, other sound
  other.Add(22050, 16, 5000);

  struct Case {
    const char* what;
    bool record;
  };
  for (const Case& c : {Case{"another folder's image", true}, Case{"a blank module", false}}) {
    SCOPED_TRACE(c.what);
    InProcessModule m;
    if (c.record) {
      ASSERT_EQ(Record(m, recorded.Request()).ending, RecordingResult::Ending::Complete);
    }
    const RecordingPlan plan = PlanRecording(other.files, QStringLiteral("KXB500"), false);
    const VerifyReport report = VerifyModule(m.session, &plan, nullptr);
    EXPECT_FALSE(report.Passed());
    EXPECT_TRUE(report.problem.isEmpty()) << report.problem.toStdString();
    QStringList places;
    for (const VerifyMismatch& mm : report.mismatches)
      if (!places.contains(mm.where)) places << mm.where;
    EXPECT_TRUE(places.contains("segment index entry 2")) << places.join(", ").toStdString();
    EXPECT_TRUE(places.contains("audio of segment 1 (f000.wav)"))
        << places.join(", ").toStdString();
    EXPECT_TRUE(places.contains("audio of segment 2 (f001.wav)"))
        << places.join(", ").toStdString();
    EXPECT_EQ(places.contains("segment index entry 1"), !c.record);
  }
}

TEST(Verify, AnIncompleteCheckSaysWhyAndDoesNotHang) {
  struct Case {
    const char* what;
    std::function<void(InProcessModule&, Folder&)> spoil;
    const char* problem;
    bool lineLost = true;      // else only a file is missing: the rest is still compared
    uint32_t unplugAfter = 0;  // bytes read before the module goes; 0: spoil at the start
  };
  const Case cases[] = {
      {"the module is unplugged", [](InProcessModule& m, Folder&) { m.module.Unplug(); },
       "the module did not answer the read of 0x000000"},
      {"the module is unplugged halfway through the index",
       [](InProcessModule& m, Folder&) { m.module.Unplug(); },
       "the module did not answer the read of 0x001", true, 0x300 + 2048},
      {"the adapter is pulled", [](InProcessModule& m, Folder&) { m.port.SetVanished(true); },
       "cannot ask for 0x000000: the port went away: Input/output error"},
      {"the port is closed", [](InProcessModule& m, Folder&) { m.session.Close(); },
       "cannot ask for 0x000000: not sent: the port is closed"},
      {"a file changed after the plan",
       [](InProcessModule&, Folder& f) {
         std::string error;
         ASSERT_TRUE(WriteFileBytes(f.files[1].path.toStdString(),
                                    MakeWav(1, 11025, 16, PatternBytes(2999)), &error));
       },
       "segment 2 was not compared: f001.wav: has changed since it was planned", false},
      {"a file is gone",
       [](InProcessModule&, Folder& f) { ASSERT_TRUE(QFile::remove(f.files[0].path)); },
       "segment 1 was not compared: f000.wav: cannot be read as planned (cannot be opened: ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessModule m;
    Folder folder;
    folder.Add(11025, 16, 10000);
    folder.Add(11025, 16, 3000);
    ASSERT_EQ(Record(m, folder.Request()).ending, RecordingResult::Ending::Complete);
    const SetFrames frames = BuildSetFrames(FullSet());
    ASSERT_EQ(RunSet(m.session, frames).outcome, SetResult::Outcome::Done);
    const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), false);
    const uint32_t whole = 0x300 + 4096 + 72 + 72;

    if (c.unplugAfter == 0) c.spoil(m, folder);
    bool spoiled = c.unplugAfter == 0;
    uint64_t t0 = m.clock.NowUs();
    uint32_t total = 0, doneAtSpoil = 0;
    const VerifyReport report =
        VerifyModule(m.session, &plan, &frames, [&](uint32_t done, uint32_t all) {
          total = all;
          if (!spoiled && done >= c.unplugAfter) {
            c.spoil(m, folder);
            spoiled = true;
            doneAtSpoil = done;
            t0 = m.clock.NowUs();
          }
        });
    EXPECT_FALSE(report.Passed());
    EXPECT_TRUE(report.problem.startsWith(QString::fromUtf8(c.problem)))
        << report.problem.toStdString();
    EXPECT_TRUE(report.mismatches.empty()) << report.mismatches[0].where.toStdString();
    if (c.lineLost) {
      // The first unanswered read ends it: the waits of that one read and its two retries,
      // not a wait per read left.
      EXPECT_LT(m.clock.NowUs() - t0, 3500000u);
      // Nothing is read once the module has gone but the replies already on the line.
      EXPECT_LE(report.bytesRead, doneAtSpoil + 5 * kDefaultReadDepth);
      EXPECT_GE(report.bytesRead, c.unplugAfter);
    } else {
      EXPECT_EQ(report.bytesRead, total);
      EXPECT_EQ(total, whole - 72);
    }
  }

  // A configuration Set refuses is not taken for what the module should hold.
  InProcessModule m;
  SetInput in = FullSet();
  in.controls.idText = "64";
  const SetFrames refused = BuildSetFrames(in);
  ASSERT_FALSE(refused.problem.isEmpty());
  const VerifyReport report = VerifyModule(m.session, nullptr, &refused);
  EXPECT_EQ(report.problem, "the configuration was not compared: " + refused.problem);
  EXPECT_EQ(report.bytesRead, 0u);
}

TEST(Estimate, ReportsMemoryFilesAndTheDownloadCeiling) {
  {
    SCOPED_TRACE("a folder that fits");
    Folder folder;
    folder.Add(11025, 16, 10000);
    folder.Add(22050, 16, 0x800 + 100);
    const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), false);
    const QStringList lines = EstimateReport(plan, 115200).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    // 0x2000 .. 0x5064 of 0x2000 .. 0x7FFFFF.
    EXPECT_EQ(lines[0], "Memory used: 12388 of 8380415 bytes (0.1 %), model \"KXB500\"");
    EXPECT_EQ(lines[1], "Files: 2 listed, 2 stored");
    EXPECT_EQ(lines[2], QStringLiteral("Download time at 115200 baud: at least %1 s (the "
                                       "protocol's ceiling: %2 bytes on the line, 5 sector "
                                       "erases, 52 blocks)")
                            .arg(plan.CeilingSeconds(115200), 0, 'f', 1)
                            .arg(plan.lineBytes));
  }
  {
    SCOPED_TRACE("a file that declares more than it holds");
    Folder folder;
    folder.Add(11025, 16, 2000, 0xFFFFFFFF);
    const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), false);
    const QStringList lines = EstimateReport(plan, 115200).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    // 2000 bytes, their last page padded: 0x2000 .. 0x2800.
    EXPECT_EQ(lines[0], "Memory used: 2048 of 8380415 bytes (0.0 %), model \"KXB500\"");
    EXPECT_EQ(lines[1], "Files: 1 listed, 1 stored");
    EXPECT_EQ(lines[2], "Short: f000.wav (segment 1): declares 4294967295 bytes, holds 2000");
  }
  {
    SCOPED_TRACE("a folder that does not fit");
    Folder folder;
    folder.Add(11025, 16, 3000);
    folder.Write(MakeWav(2, 11025, 16, PatternBytes(500)));
    folder.Add(11025, 16, 0x800000);
    folder.Add(22050, 16, 1000);
    for (int i = 0; i < 253; ++i) folder.Add(11025, 8, 10);
    const RecordingPlan plan = PlanRecording(folder.files, QStringLiteral("KXB500"), true);
    const QString report = EstimateReport(plan, 9600);
    const QStringList lines = report.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines[0], "Memory used: 8380415 of 8380415 bytes (100.0 %), model \"KXB500\"");
    EXPECT_EQ(lines[1], "Files: 257 listed, 2 stored, 1 refused, 1 cut, 252 left out, 2 past 255");
    EXPECT_EQ(lines[2], "Refused: f001.wav (segment 2 stays erased): stereo");
    // 0x2000 + 3000 rounds up to the page 0x2C00.
    EXPECT_EQ(lines[3],
              "Cut: f002.wav (segment 3): 8377343 of 8388608 bytes stored, the memory "
              "is full");
    EXPECT_EQ(lines[4], "Left out: f003.wav (segment 4): the memory is full");
    EXPECT_TRUE(lines.contains("Left out: f254.wav (segment 255): the memory is full"));
    EXPECT_TRUE(lines.contains("Not stored: f255.wav: the module's index holds 255 segments"));
    EXPECT_TRUE(lines.contains("Not stored: f256.wav: the module's index holds 255 segments"));
    // About 8 MB at 960 bytes a second: hours, told in minutes too.
    EXPECT_TRUE(lines.last().startsWith("Download time at 9600 baud: at least "))
        << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(" min ")) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().endsWith(", low speed)")) << lines.last().toStdString();
    EXPECT_GT(plan.CeilingSeconds(9600), 8377343 / 960.0);
  }
}
