// Reading 1 MiB back from qv_sim (its own process, pacing the line at the baud rate, answering
// each read after its stated turnaround) with the pipelined reads. Figures, from one run:
//   payload_over_ceiling:   memory bytes per second over the read ceiling: a reply carries 5
//                           memory bytes in 13 bytes, so the line's byte rate (baud / 10)
//                           times 5 / 13 is the most any read can give;
//   one_at_a_time_over_ceiling: the same for 16 KiB read one request at a time (--read-depth 1);
//   tool_cpu_over_wall:     this process's CPU time over the wall time of the 1 MiB read.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <string>

#include "bench/SimProcess.h"
#include "link/MemoryRead.h"
#include "link/Session.h"
#include "link/Sub_uart.h"
#include "sim/DemoAudio.h"

using namespace qv;

namespace {

constexpr uint32_t kStart = 0x002000;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Timed {
  bool ok = false;
  double wall = 0, cpu = 0;
  uint32_t reasked = 0;
};

Timed Read(Session& session, uint32_t n, uint32_t depth, const Bytes& expected) {
  ReadOptions o;
  o.depth = depth;
  Bytes got;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const ReadResult r = ReadMemoryRange(session, kStart, n, &got, o);
  Timed t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu = CpuSeconds() - cpu0;
  t.ok = r.ok && got == Bytes(expected.begin(), expected.begin() + n);
  t.reasked = r.reasked;
  return t;
}

void BM_ReadAgainstLine(benchmark::State& state) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  const uint32_t n = static_cast<uint32_t>(state.range(1));
  QTemporaryDir dir;
  const Bytes pattern = PatternBytes(n, 7);
  Bytes image(kStart + n, 0xFF);
  std::copy(pattern.begin(), pattern.end(), image.begin() + kStart);
  const std::string imagePath = (dir.path() + QStringLiteral("/flash.img")).toStdString();
  WriteFileBytes(imagePath, image, nullptr);
  for (auto _ : state) {
    SimProcess sim;
    if (!sim.Start({"--image", imagePath})) {
      state.SkipWithError("qv_sim did not start");
      return;
    }
    SerialPort serial;
    EventLoopClock clock;
    Session session(serial, clock);
    if (!session.Open(QString::fromStdString(sim.device), baud)) {
      state.SkipWithError("cannot open the simulated module's line");
      return;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { session.PollTick(); });
    poll.start(100);
    const double ceiling = baud / 10.0 * 5 / 13;
    const Timed pipelined = Read(session, n, kDefaultReadDepth, pattern);
    const Timed single = Read(session, std::min<uint32_t>(n, 16 * 1024), 1, pattern);
    if (!pipelined.ok || !single.ok) {
      state.SkipWithError("a read failed or gave other bytes");
      return;
    }
    state.counters["payload_over_ceiling"] = n / pipelined.wall / ceiling;
    state.counters["one_at_a_time_over_ceiling"] =
        std::min<uint32_t>(n, 16 * 1024) / single.wall / ceiling;
    state.counters["tool_cpu_over_wall"] = pipelined.cpu / pipelined.wall;
    state.counters["seconds"] = pipelined.wall;
    state.counters["reasked"] = pipelined.reasked;
  }
}
BENCHMARK(BM_ReadAgainstLine)
    ->Args({115200, 1 << 20})
    ->Args({460800, 1 << 20})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
