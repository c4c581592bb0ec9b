#include "link/Waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

#include "link/Clock.h"

namespace qv {

namespace {

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kPreciseTailUs = 1500;

// Serves events until the microsecond clock reaches endUs, sleeping in a nested event loop
// between events so a wait costs no CPU while the poll timer and the window keep running.
void ServeUntilUs(int64_t endUs) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  for (int64_t left = endUs - NowUs(); left > 0; left = endUs - NowUs()) {
    if (!QCoreApplication::instance() || left <= kPreciseTailUs) {
      // The last stretch is slept to the microsecond, then events are served once more: an
      // event loop wakes up to a millisecond late, which a download pays on every block.
      std::this_thread::sleep_for(std::chrono::microseconds(left));
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
      continue;
    }
    QEventLoop loop;
    // Wake in time for the precise tail.
    QTimer::singleShot(static_cast<int>((left - kPreciseTailUs) / 1000), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    const int64_t before = NowUs();
    loop.exec(QEventLoop::AllEvents);
    // A loop that returns at once (the application is quitting) must not turn into a spin.
    if (NowUs() - before < 100 && NowUs() < endUs) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::min<int64_t>(endUs - NowUs(), 1000)));
    }
  }
}

}  // namespace

uint32_t TickCount() { return static_cast<uint32_t>(NowUs() / 1000); }

void WaitMs(uint32_t ms) {
  // Strictly more than ms.
  ServeUntilUs(NowUs() + static_cast<int64_t>(ms) * 1000 + 1);
}

void PumpUntil(uint32_t deadline) {
  // Past the deadline on the tick counter: the first microsecond of the tick after it.
  const int32_t ticksLeft = static_cast<int32_t>(deadline - TickCount());
  const int64_t nowUs = NowUs();
  if (ticksLeft < 0) {
    ServeUntilUs(nowUs);
    return;
  }
  ServeUntilUs((nowUs / 1000 + ticksLeft + 1) * 1000);
}

uint32_t EventLoopClock::Now() { return TickCount(); }
void EventLoopClock::WaitMs(uint32_t ms) { qv::WaitMs(ms); }
void EventLoopClock::PumpUntil(uint32_t deadline) { qv::PumpUntil(deadline); }

}  // namespace qv
