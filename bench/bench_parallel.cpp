// Several modules at once: qv_cli records the same folder into one qv_sim module, then into four
// at once, each module its own process pacing a 460800-baud line. Figures, from one run:
//   parallel_over_4x_single: the four modules' total payload rate over four times the one
//                            module's rate (1.0: four ports cost no more than one);
//   cli_cpu_over_wall:       qv_cli's CPU time over the wall time of the four-module run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "bench/SimProcess.h"
#include "sim/DemoAudio.h"

namespace {

// Runs qv_cli download on the ports; wall seconds, and its CPU seconds in *cpu.
double RunCli(const std::vector<std::string>& ports, const std::string& folder, double* cpu) {
  std::vector<std::string> args = {"qv_cli", "download", "--high-speed"};
  for (const std::string& p : ports) {
    args.push_back("--port");
    args.push_back(p);
  }
  args.push_back(folder);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execv(QV_CLI_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

void BM_FourModulesAtOnce(benchmark::State& state) {
  QTemporaryDir dir;
  for (int i = 0; i < 2; ++i) {
    qv::WavLayout layout;
    layout.sampleRate = 22050;
    layout.data = qv::PatternBytes(256 * 1024, static_cast<uint8_t>(i));
    qv::WriteFileBytes((dir.path() + QStringLiteral("/%1.wav").arg(i)).toStdString(),
                       qv::BuildWav(layout), nullptr);
  }
  for (auto _ : state) {
    std::vector<SimProcess> sims(5);
    for (SimProcess& s : sims) {
      if (!s.Start()) {
        state.SkipWithError("qv_sim did not start");
        return;
      }
    }
    double cpu1 = 0, cpu4 = 0;
    const double one = RunCli({sims[0].device}, dir.path().toStdString(), &cpu1);
    const double four = RunCli({sims[1].device, sims[2].device, sims[3].device, sims[4].device},
                               dir.path().toStdString(), &cpu4);
    if (one <= 0 || four <= 0) {
      state.SkipWithError("a download failed");
      return;
    }
    state.counters["parallel_over_4x_single"] = one / four;
    state.counters["cli_cpu_over_wall"] = cpu4 / four;
    state.counters["seconds_one"] = one;
    state.counters["seconds_four"] = four;
  }
}
BENCHMARK(BM_FourModulesAtOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
