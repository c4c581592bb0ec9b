// The waits serve the event loop (so the poll timer keeps running) and do not burn a core.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <ctime>

#include "link/Waits.h"

using namespace qv;

namespace {
double CpuMs() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
}  // namespace

TEST(Waits, WaitMsServesTimersAndSleeps) {
  int ticks = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuMs();
  WaitMs(300);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(400));
  EXPECT_GE(ticks, 10);
  EXPECT_LT(CpuMs() - cpu0, 60.0) << "the wait spun instead of sleeping";
}

TEST(Waits, ShortWaitsServeOnceAndLastMoreThanTheirTime) {
  bool served = false;
  QTimer::singleShot(0, [&] { served = true; });
  WaitMs(0);
  EXPECT_TRUE(served);
  // Measured to the microsecond: each 1 ms wait lasts more than 1 ms, never less.
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    WaitMs(1);
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1));
  }
}

TEST(Waits, PumpUntilAbsoluteDeadline) {
  const uint32_t t0 = TickCount();
  PumpUntil(t0 + 120);
  EXPECT_GT(static_cast<int32_t>(TickCount() - (t0 + 120)), 0);
  EXPECT_LT(TickCount() - t0, 200u);
  // A deadline already past returns after serving once.
  bool served = false;
  QTimer::singleShot(0, [&] { served = true; });
  const uint32_t t1 = TickCount();
  PumpUntil(t1 - 1000);
  EXPECT_TRUE(served);
  EXPECT_LT(TickCount() - t1, 20u);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
