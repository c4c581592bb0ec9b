// Continuous recording of about 1 MB into qv_sim (its own process, pacing the line at the baud
// rate) as batch mode runs it, without pacing by playing time. Figures, from one run:
//   payload_over_line_rate:  audio bytes per second over the line's byte rate (baud / 10);
//   payload_over_ceiling:    the same over the protocol's own ceiling at that baud: the line
//                            time of every byte the sequence sends plus its fixed waits (50 ms
//                            at the start, 35 ms per erase, 1 ms per block) and the time the
//                            module's erase replies come after those waits;
//   tool_cpu_over_wall:      this process's CPU time over the wall time.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "bench/SimProcess.h"
#include "download/ContinuousRecording.h"
#include "link/Session.h"
#include "link/Sub_uart.h"
#include "sim/DemoAudio.h"

using namespace qv;

namespace {

// Counts what goes onto the line.
class CountingPort : public Port {
 public:
  explicit CountingPort(Port& inner) : inner_(inner) {}
  bool Open(const std::string& name, uint32_t baud) override { return inner_.Open(name, baud); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  uint32_t Baud() const override { return inner_.Baud(); }
  uint32_t BytesWaiting() override { return inner_.BytesWaiting(); }
  uint32_t Read(uint8_t* b, uint32_t n) override { return inner_.Read(b, n); }
  uint32_t Write(const uint8_t* d, uint32_t n) override {
    const uint32_t sent = inner_.Write(d, n);
    bytes += sent;
    ++writes;
    if (n >= 5 && d[0] == 0xC0 && d[1] == 0x06) {
      if (d[3] == CmdSectorErase) ++erases;
      if (d[3] == CmdBlockWrite) ++blocks;
    }
    return sent;
  }
  std::string LastError() const override { return inner_.LastError(); }

  uint64_t bytes = 0, writes = 0, erases = 0, blocks = 0;

 private:
  Port& inner_;
};

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_RecordingAgainstLine(benchmark::State& state) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  constexpr uint32_t kEraseMs = 45;
  QTemporaryDir dir;
  RecordingRequest request;
  request.batch = true;
  request.pace = false;
  uint64_t payload = 0;
  for (int i = 0; i < 4; ++i) {
    WavLayout layout;
    layout.sampleRate = 22050;
    layout.data = PatternBytes(256 * 1024 - 1000 * i, static_cast<uint8_t>(i));
    payload += layout.data.size();
    const QString path = dir.path() + QStringLiteral("/%1.wav").arg(i);
    WriteFileBytes(path.toStdString(), BuildWav(layout), nullptr);
    request.files.push_back(RecordingFile{path, path, 0});
  }
  for (auto _ : state) {
    SimProcess sim;
    if (!sim.Start({"--erase-ms", std::to_string(kEraseMs)})) {
      state.SkipWithError("qv_sim did not start");
      return;
    }
    SerialPort serial;
    CountingPort port(serial);
    EventLoopClock clock;
    Session session(port, clock);
    if (!session.Open(QString::fromStdString(sim.device), baud)) {
      state.SkipWithError("cannot open the simulated module's line");
      return;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { session.PollTick(); });
    poll.start(100);
    RecordingObserver quiet;
    ContinuousRecording recording(session, quiet);
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const RecordingResult result = recording.Run(request);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    if (result.ending != RecordingResult::Ending::Complete || result.writeFailures) {
      state.SkipWithError("the recording did not complete");
      return;
    }
    const double byteTime = 10.0 / baud;
    // A first block (write-enable, block frame, 240 bytes) and the 35 ms wait follow each
    // erase frame; a reply that comes later than that adds its lateness. The index erase has
    // no block before its wait.
    const double afterErase = (5 + 9 + 240 + 4) * byteTime + 0.035;
    const double lateData = std::max(0.0, kEraseMs / 1000.0 - afterErase);
    const double lateIndex = std::max(0.0, kEraseMs / 1000.0 - (4 * byteTime + 0.035));
    const double ceiling = port.bytes * byteTime + 0.050 + port.erases * 0.035 +
                           port.blocks * 0.001 + (port.erases - 1) * lateData + lateIndex;
    state.counters["payload_over_line_rate"] = payload / wall / (baud / 10.0);
    state.counters["payload_over_ceiling"] = ceiling / wall;
    state.counters["tool_cpu_over_wall"] = cpu / wall;
    state.counters["seconds"] = wall;
  }
}
BENCHMARK(BM_RecordingAgainstLine)
    ->Arg(115200)
    ->Arg(460800)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
