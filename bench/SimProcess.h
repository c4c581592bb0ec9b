// qv_sim as a process of its own for the benchmarks, so that what they measure of CPU time is
// the tool's alone. Needs QV_SIM_PATH.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct SimProcess {
  pid_t pid = -1;
  std::string device;  // the pty it serves, from its first line of output

  bool Start(const std::vector<std::string>& options = {}) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<std::string> args = {"qv_sim", "--line-rate"};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QV_SIM_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') device.push_back(c);
    close(out[0]);
    return !device.empty();
  }
  ~SimProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};
