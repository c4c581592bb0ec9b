// Conversion speed: a minute of CD-quality stereo into the module's 22050 Hz 16-bit format, by
// qv_cli convert and by sox (its default, high-quality resampling) on the same file, taking
// turns in each iteration so that both see the same load. Figures, from one run:
//   convert_over_sox:  sox's wall time over qv_cli convert's (above 1: convert is faster);
//   library_over_sox:  the same with the conversion called in this process (no program start);
//   audio_seconds_per_wall_second: qv_cli convert's speed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "convert/AudioConvert.h"

extern char** environ;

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

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program to its end, its output to /dev/null; wall seconds, or -1 when it failed.
double Run(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int e = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double wall = Since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

void BM_ConvertAgainstSox(benchmark::State& state) {
  const std::string sox = QStandardPaths::findExecutable(QStringLiteral("sox")).toStdString();
  if (sox.empty()) {
    state.SkipWithError("sox is not installed (scripts/bench installs it)");
    return;
  }
  QTemporaryDir dir;
  const QString in = dir.filePath("minute.wav");
  if (!dir.isValid() || !WriteInput(in)) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  const std::string input = in.toStdString();
  double cli = 0, library = 0, soxWall = 0, audio = 0;
  int n = 0;
  for (auto _ : state) {
    // qv_cli numbers on after what a folder holds: a folder of its own each time.
    const QString to = dir.filePath(QStringLiteral("cli%1").arg(n++));
    const double c = Run(QV_CLI_PATH, {"qv_cli", "convert", "--to", to.toStdString(), input});
    const double s = Run(sox, {"sox", input, "-r", "22050", "-c", "1", "-b", "16",
                               dir.filePath("sox.wav").toStdString()});
    const auto t0 = std::chrono::steady_clock::now();
    const ConvertResult r = ConvertAudioFile(in, dir.filePath("library.wav"), ConvertOptions{});
    const double l = Since(t0);
    QDir(to).removeRecursively();
    if (c < 0 || s < 0 || !r.ok) {
      state.SkipWithError(c < 0   ? "qv_cli convert failed"
                          : s < 0 ? "sox failed"
                                  : r.error.toUtf8().constData());
      return;
    }
    cli += c;
    soxWall += s;
    library += l;
    audio += r.inputSeconds;
  }
  state.counters["convert_over_sox"] = soxWall / cli;
  state.counters["library_over_sox"] = soxWall / library;
  state.counters["audio_seconds_per_wall_second"] = audio / cli;
}
BENCHMARK(BM_ConvertAgainstSox)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
