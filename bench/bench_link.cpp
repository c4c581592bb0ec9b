// Link throughput: how fast the scanner works off received bytes, and how close the serial
// write comes to the line rate against the simulated module pacing a real line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "link/Frames.h"
#include "link/RxRing.h"
#include "link/Sub_uart.h"
#include "sim/SimServer.h"

using namespace qv;

namespace {

// Replies with garbage between them, as a noisy line delivers them.
Bytes NoisyStream(size_t frames) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), gap(0, 6);
  Bytes s;
  for (size_t i = 0; i < frames; ++i) {
    for (int g = gap(rng); g > 0; --g) s.push_back(static_cast<uint8_t>(byte(rng)) | 1);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    const Bytes f = i % 2 ? BuildReportReply(0x3F) : BuildMemoryReadReply(0x1000, five);
    s.insert(s.end(), f.begin(), f.end());
  }
  return s;
}

void BM_ScanFrame(benchmark::State& state) {
  static ReceiveRing ring;
  const Bytes stream = NoisyStream(2000);
  for (auto _ : state) {
    ring.Clear();
    size_t pos = 0;
    while (pos < stream.size() || ring.count) {
      while (pos < stream.size() && ring.count < 4096) ring.Append(stream[pos++]);
      const uint8_t code = ring.Scan();
      if (code == NoFrame) {
        if (pos >= stream.size()) break;
        continue;
      }
      ring.Consume(ConsumedLength(code));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // How many 460800-baud lines one scanner could keep up with.
  state.counters["scan_rate_over_460800_line"] =
      benchmark::Counter(static_cast<double>(stream.size()) / (460800 / 10.0),
                         benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanFrame);

// Block writes of one page each, as the download sends them, to a module pacing a real line.
// Reported: bytes per second over the line's byte rate (1.0 = the line is never idle).
void BM_PageWritesAgainstLine(benchmark::State& state) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  SimOptions o;
  o.lineRate = true;
  SimServer sim(o);
  std::string error;
  if (!sim.Start(&error) || !UartOpen(sim.DevicePath().c_str(), baud, 8)) {
    state.SkipWithError(("cannot start: " + error).c_str());
    return;
  }
  const Bytes page(256, 0x5A);
  const Bytes we = BuildWriteEnable();
  size_t bytes = 0;
  double seconds = 0;
  uint32_t address = kAudioBase;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; ++i) {
      const Bytes frame = BuildBlockWrite(address, 256);
      UartWrite(we.data(), static_cast<uint32_t>(we.size()));
      UartWrite(frame.data(), static_cast<uint32_t>(frame.size()));
      UartWrite(page.data(), static_cast<uint32_t>(page.size()));
      bytes += we.size() + frame.size() + page.size();
      address += 256;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  UartClose();
  state.counters["throughput_over_line_rate"] = bytes / seconds / (baud / 10.0);
}
BENCHMARK(BM_PageWritesAgainstLine)->Arg(115200)->Arg(460800)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
