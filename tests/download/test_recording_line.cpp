// Continuous recording over a real serial port into qv_sim's engine on a pseudo-terminal that
// paces the line at its baud rate: every erase reply is seen in time, at both line speeds and
// for a quick and a slow flash chip, so batch mode never aborts a good module.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include "download/ContinuousRecording.h"
#include "link/Session.h"
#include "link/Sub_uart.h"
#include "sim/DemoAudio.h"
#include "sim/SimServer.h"
#include "tests/support/FlashImage.h"

using namespace qv;

TEST(RecordingOverTheLine, EraseRepliesAreNeverMissed) {
  QTemporaryDir dir;
  WavLayout layout;
  layout.sampleRate = 22050;
  layout.data = PatternBytes(4096 * 3 + 100);
  const QString path = dir.path() + "/a.wav";
  ASSERT_TRUE(WriteFileBytes(path.toStdString(), BuildWav(layout), nullptr));
  RecordingRequest request;
  request.files = {RecordingFile{path, "a.wav", 0}};
  request.batch = true;  // an unconfirmed erase would abort

  for (const uint32_t baud : {115200u, 460800u}) {
    for (const uint32_t eraseMs : {45u, 300u}) {
      SCOPED_TRACE(std::to_string(baud) + " baud, erase " + std::to_string(eraseMs) + " ms");
      SimOptions options;
      options.lineRate = true;
      options.eraseMs = eraseMs;
      SimServer sim(options);
      std::string error;
      ASSERT_TRUE(sim.Start(&error)) << error;
      SerialPort port;
      EventLoopClock clock;
      Session session(port, clock);
      ASSERT_TRUE(session.Open(QString::fromStdString(sim.DevicePath()), baud));
      QTimer poll;  // the window's poll timer
      QObject::connect(&poll, &QTimer::timeout, [&] { session.PollTick(); });
      poll.start(100);
      RecordingObserver quiet;
      ContinuousRecording recording(session, quiet);
      const RecordingResult result = recording.Run(request);
      EXPECT_EQ(result.ending, RecordingResult::Ending::Complete);
      EXPECT_EQ(result.writeFailures, 0u);
      EXPECT_EQ(session.BatchState, 0);
      session.WaitMs(50);  // let the last bytes cross the line
      const qvtest::Bytes want = qvtest::ExpectedImage(
          qvtest::Bytes(sim.FlashImage().size(), 0xFF),
          {qvtest::ImageFile{2, layout.data, static_cast<uint32_t>(layout.data.size()), false}});
      EXPECT_EQ(qvtest::FirstDifference(sim.FlashImage(), want), "");
    }
  }
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
