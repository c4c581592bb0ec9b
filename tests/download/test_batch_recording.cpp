// The batch machine against the simulated module in-process, on a virtual clock that ticks it
// once a second as the batch timer does: seeking, configuring and recording a module, waiting
// for its removal, the next module, and modules whose erases come too late.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "config/SetConfiguration.h"
#include "download/BatchRecording.h"
#include "download/ContinuousRecording.h"
#include "sim/DemoAudio.h"
#include "tests/support/FlashImage.h"
#include "tests/support/InProcessModule.h"

using namespace qv;
using qvtest::Bytes;
using qvtest::InProcessModule;

namespace {

// A station: the machine, and for each module found the Set and the recording batch mode runs.
struct Station : BatchObserver, RecordingObserver {
  Station(InProcessModule& m, const std::vector<RecordingFile>& files)
      : m(m), files(files), machine(m.session, *this) {
    m.session.Close();  // batch mode opens the port itself
    m.clock.Every(1000, [this] { machine.Tick("sim", on); });
    machine.Start();
  }
  void BatchStatus(const QString& text) override {
    if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
  }
  void BatchRecord() override {
    ++recordings;
    RecordingRequest request;
    request.files = files;
    request.batch = true;
    ContinuousRecording recording(m.session, *this);
    endings.push_back(recording.Run(request).ending);
  }
  ConfigStep SetBeforeDownload() override {
    SetInput in;
    in.controls.model = "KXB500";
    in.controls.deviceVersion = m.session.DeviceVersion;
    in.controls.wireless = wireless;
    if (onSet) onSet(++sets);
    const SetResult r = RunSet(m.session, BuildSetFrames(in));
    if (r.Confirmed()) return ConfigStep::Confirmed;
    return r.outcome == SetResult::Outcome::Refused ? ConfigStep::Refused
                                                    : ConfigStep::NotConfirmed;
  }
  int Count(const std::string& line) {
    const auto& log = m.port.Log();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }

  InProcessModule& m;
  std::vector<RecordingFile> files;
  BatchRecording machine;
  bool on = true;
  bool wireless = false;
  std::function<void(int)> onSet;  // before the nth Set
  int sets = 0;
  std::vector<QString> statuses;
  std::vector<RecordingResult::Ending> endings;
  int recordings = 0;
};

struct Files {
  QTemporaryDir dir;
  std::vector<RecordingFile> list;
  std::vector<qvtest::ImageFile> image;
  Files() {
    for (int i = 0; i < 2; ++i) {
      WavLayout layout;
      layout.data = PatternBytes(5000 + 3000 * i, static_cast<uint8_t>(i + 1));
      const QString path = dir.path() + QStringLiteral("/%1.wav").arg(i);
      WriteFileBytes(path.toStdString(), BuildWav(layout), nullptr);
      list.push_back(RecordingFile{path, path, 0});
      image.push_back({1, layout.data, static_cast<uint32_t>(layout.data.size()), false});
    }
  }
  // The index and audio a recorded module holds (its configuration sector aside).
  Bytes Expected(uint32_t flashSize) const {
    return qvtest::ExpectedImage(Bytes(flashSize, 0xFF), image);
  }
};

Bytes WithoutConfig(Bytes image) {
  std::fill(image.begin(), image.begin() + 0x1000, 0xFF);
  return image;
}

}  // namespace

TEST(BatchRecording, SeeksOncePerSecondWhileNoModuleAnswers) {
  ModuleConfig silent;
  silent.silent = true;
  InProcessModule m(silent);
  Files files;
  Station station(m, files.list);
  m.session.WaitMs(5500);
  EXPECT_EQ(station.statuses, std::vector<QString>{"1_seeking"});
  EXPECT_EQ(station.Count("rx handshake"), 4);  // ticks 2 .. 5; the first opens the port
  EXPECT_EQ(station.recordings, 0);
}

TEST(BatchRecording, ModuleAfterModuleEachGetsTheSameImage) {
  InProcessModule m;
  Files files;
  Station station(m, files.list);
  m.session.WaitMs(8000);
  EXPECT_EQ(station.recordings, 1);
  ASSERT_EQ(station.endings,
            std::vector<RecordingResult::Ending>{RecordingResult::Ending::Complete});
  EXPECT_EQ(station.statuses, (std::vector<QString>{"1_seeking", "2_recording", "3_finished"}));
  const Bytes first = m.flash.Contents();
  EXPECT_EQ(qvtest::FirstDifference(WithoutConfig(first), files.Expected(m.flash.Size())), "");
  EXPECT_NE(first[0], 0xFF);                      // configured before its audio went in
  EXPECT_EQ(station.Count("rx write-start"), 2);  // Set, then the recording: never retried

  // It stays plugged in: the machine stays finished, probing once a second.
  m.session.WaitMs(3000);
  EXPECT_EQ(station.statuses.back(), "3_finished");
  EXPECT_EQ(station.recordings, 1);

  // Pulled out: seeking again; the next module, blank, gets the same image.
  m.module.Unplug();
  m.session.WaitMs(2500);
  EXPECT_EQ(station.statuses.back(), "1_seeking");
  m.module.PlugNew();
  m.session.WaitMs(8000);
  EXPECT_EQ(station.recordings, 2);
  EXPECT_EQ(station.statuses.back(), "3_finished");
  EXPECT_EQ(qvtest::FirstDifference(m.flash.Contents(), first), "");
  EXPECT_TRUE(m.port.Errors().empty()) << m.port.Errors().front();
}

TEST(BatchRecording, AModuleThatDoesNotConfirmItsErasesIsWrittenAgainFromTheStart) {
  struct Case {
    uint32_t eraseMs;
    bool retried;
  };
  for (const Case c : {Case{2000, true}, Case{300, false}, Case{1200, false}}) {
    SCOPED_TRACE(c.eraseMs);
    ModuleConfig config;
    config.eraseMs = c.eraseMs;
    InProcessModule m(config);
    Files files;
    Station station(m, files.list);
    m.session.WaitMs(30000);
    if (c.retried) {
      EXPECT_GE(station.recordings, 2);
      EXPECT_EQ(station.endings.front(), RecordingResult::Ending::EraseNotConfirmed);
    } else {
      EXPECT_EQ(station.recordings, 1);
      EXPECT_EQ(station.endings,
                std::vector<RecordingResult::Ending>{RecordingResult::Ending::Complete});
      EXPECT_EQ(qvtest::FirstDifference(WithoutConfig(m.flash.Contents()),
                                        files.Expected(m.flash.Size())),
                "");
    }
  }
}

TEST(BatchRecording, AModuleThatDoesNotHoldItsConfigurationIsWrittenAgainFromTheStart) {
  InProcessModule m;
  Files files;
  Station station(m, files.list);
  station.wireless = true;
  // Off the line from just after the first Set's erase reply until its read-back (so back
  // before a recording would start): the writes are lost, the sector stays erased.
  station.onSet = [&](int n) {
    if (n != 1) return;
    const uint64_t t = m.clock.Now();
    m.clock.At(t + 60, [&] {
      m.port.Sync();  // the erase reply is on its way
      m.module.Unplug();
    });
    m.clock.At(t + 300, [&] { m.module.Plug(); });
  };
  m.session.WaitMs(15000);
  ASSERT_EQ(station.endings,
            (std::vector<RecordingResult::Ending>{RecordingResult::Ending::SetNotConfirmed,
                                                  RecordingResult::Ending::Complete}));
  // Nothing of the recording went to it before its configuration was confirmed.
  EXPECT_EQ(station.Count("rx write-start"), 3);  // Set, Set again, the recording
  SetInput in;
  in.controls.model = "KXB500";
  in.controls.deviceVersion = m.session.DeviceVersion;
  in.controls.wireless = true;
  const Bytes config = ConfigSectorAfterSet(BuildSetFrames(in));
  EXPECT_EQ(qvtest::FirstDifference(m.flash.Read(0, config.size()), config), "");
  EXPECT_EQ(
      qvtest::FirstDifference(WithoutConfig(m.flash.Contents()), files.Expected(m.flash.Size())),
      "");
  EXPECT_EQ(station.statuses.back(), "3_finished");
}

TEST(BatchRecording, APortThatCannotBeOpenedIsTriedEverySecond) {
  InProcessModule m;
  Files files;
  m.port.SetAbsent("sim");
  Station station(m, files.list);
  m.session.WaitMs(3500);
  EXPECT_EQ(station.statuses, std::vector<QString>{"PORT Error"});
  m.port.SetAbsent("");
  m.session.WaitMs(1000);
  EXPECT_EQ(station.statuses.back(), "1_seeking");
  EXPECT_TRUE(m.session.IsOpen());
}

TEST(BatchRecording, SwitchedOffTheMachineDoesNothingMore) {
  InProcessModule m;
  Files files;
  Station station(m, files.list);
  m.session.WaitMs(1500);
  station.on = false;
  m.session.WaitMs(5000);
  EXPECT_EQ(m.session.BatchState, 0);
  EXPECT_EQ(station.recordings, 0);
}
