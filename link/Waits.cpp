#include "link/Waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

namespace qv {

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Serves events until TickCount() satisfies done(), sleeping in a nested event loop between
// events so a wait costs no CPU while the poll timer and the window keep running.
template <typename Done>
void ServeUntil(Done done, uint32_t deadline) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  while (!done(TickCount())) {
    if (!QCoreApplication::instance()) {
      // No event loop (plain tools and tests): nothing to serve, just sleep.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      continue;
    }
    const int32_t left = static_cast<int32_t>(deadline - TickCount());
    QEventLoop loop;
    QTimer::singleShot(left > 0 ? left : 0, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    const uint32_t before = TickCount();
    loop.exec(QEventLoop::AllEvents);
    // A loop that returns at once (the application is quitting) must not turn into a spin.
    if (TickCount() == before && !done(TickCount())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

void WaitMs(uint32_t ms) {
  const uint32_t t0 = TickCount();
  // Strictly more than ms: the difference must exceed ms, so aim one tick past it.
  ServeUntil([&](uint32_t t) { return t - t0 > ms; }, t0 + ms + 1);
}

void PumpUntil(uint32_t deadline) {
  ServeUntil([&](uint32_t t) { return static_cast<int32_t>(t - deadline) > 0; }, deadline + 1);
}

}  // namespace qv
