// Conversion speed: a minute of CD-quality stereo into the module's 22050 Hz 16-bit format.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <vector>

#include "convert/AudioConvert.h"

using namespace qv;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr double kPi = 3.14159265358979323846;

// Two different tones, so the down-mix and the filter both have work.
bool WriteInput(const QString& path) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<double> block(2 * kRate);
  bool ok = true;
  for (int s = 0; s < kSeconds && ok; ++s) {
    for (int i = 0; i < kRate; ++i) {
      const double t = static_cast<double>(s * kRate + i) / kRate;
      block[2 * i] = 0.4 * std::sin(2 * kPi * 440 * t);
      block[2 * i + 1] = 0.4 * std::sin(2 * kPi * 1250 * t);
    }
    ok = sf_writef_double(f, block.data(), kRate) == kRate;
  }
  return sf_close(f) == 0 && ok;
}

void BM_ConvertMinuteTo22050(benchmark::State& state) {
  QTemporaryDir dir;
  const QString in = dir.filePath("minute.wav");
  if (!dir.isValid() || !WriteInput(in)) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  const QString out = dir.filePath("out.wav");
  double audio = 0, wall = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const ConvertResult r = ConvertAudioFile(in, out, ConvertOptions{});
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok) {
      state.SkipWithError(r.error.toUtf8().constData());
      return;
    }
    audio += r.inputSeconds;
  }
  state.counters["audio_seconds_per_wall_second"] = audio / wall;
}
BENCHMARK(BM_ConvertMinuteTo22050)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
