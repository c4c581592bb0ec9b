// qv_sim: the simulated module as a program. Prints the pty path on the first line of standard
// output, takes operator commands from standard input (and, with --control, from other
// programs), serves until SIGTERM or SIGINT, and writes the flash image back on the way out
// when --image was given. qv_sim --send gives a running one a command.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/DemoAudio.h"
#include "sim/SimControl.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"

namespace {

// Self-pipe between OnSignal and the main poll loop: the handler writes one byte to [1], main
// polls [0]. InstallSignals makes both ends non-blocking and close-on-exec.
int signalPipe[2] = {-1, -1};

// Saves and restores errno so the interrupted code still sees its own errno after the write.
extern "C" void OnSignal(int) {
  const int saved = errno;
  const char b = 1;
  // Async-signal-safe; a full pipe already holds the news.
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
  errno = saved;
}

// Runs before the server and control threads start, so the handlers are in place process-wide
// before any serving begins.
bool InstallSignals() {
  if (::pipe(signalPipe) != 0) return false;
  for (int fd : signalPipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART is set, so a signal can make poll or read in the main loop fail with EINTR; the
  // loop retries those.
  if (sigaction(SIGTERM, &sa, nullptr) != 0 || sigaction(SIGINT, &sa, nullptr) != 0) return false;
  // With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// qv_sim --send SOCKET [WORD...]: the words as one command, or each line of standard input.
int SendCommands(const std::vector<std::string>& args) {
  // Exit codes match main's: 2 for a usage error, 1 for a failure, 0 otherwise.
  if (args.size() < 2 || args[1].empty()) {
    std::fprintf(stderr, "qv_sim: --send needs a socket name (see --help)\n");
    return 2;
  }
  qv::SimControlClient client;
  std::string error;
  if (!client.Connect(args[1], &error)) {
    std::fprintf(stderr, "qv_sim: %s\n", error.c_str());
    return 1;
  }
  int code = 0;
  // Returns false only when the transport fails, which ends the run with 1. A refusal from the
  // running sim is printed and turns the final code to 1, but later commands are still sent.
  auto send = [&](const std::string& command) {
    std::string refusal;
    if (!client.Send(command, &refusal, &error)) {
      std::fprintf(stderr, "qv_sim: %s\n", error.c_str());
      return false;
    }
    if (!refusal.empty()) {
      std::fprintf(stderr, "qv_sim: %s\n", refusal.c_str());
      code = 1;
    }
    return true;
  };
  if (args.size() > 2) {
    std::string command;
    // Words after the socket name are joined with single spaces: "qv_sim --send S key 3F" sends
    // "key 3F".
    for (size_t i = 2; i < args.size(); ++i) command += (i > 2 ? " " : "") + args[i];
    return send(command) ? code : 1;
  }
  std::string line;
  int c;
  // Standard input is split on newline characters, and each line is sent as it completes, empty
  // lines included. A last line with no newline is sent at end of input.
  while ((c = std::getchar()) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!send(line)) return 1;
    line.clear();
  }
  if (!line.empty() && !send(line)) return 1;
  return code;
}

void RunCommand(qv::SimServer& server, std::string line) {
  // Drops the carriage return of a CRLF line before the server parses it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string error;
  if (!server.Command(line, &error)) std::fprintf(stderr, "qv_sim: %s\n", error.c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
  qv::SimOptions options;
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // --send and --make-demo-audio are matched before option parsing, so their words never reach
  // ParseSimOptions.
  if (!args.empty() && args[0] == "--send") return SendCommands(args);
  if (args.size() == 2 && args[0] == "--make-demo-audio") {
    if (qv::WriteDemoAudio(args[1], &error)) return 0;
    std::fprintf(stderr, "qv_sim: %s\n", error.c_str());
    return 1;
  }
  switch (qv::ParseSimOptions(args, &options, &error)) {
    case qv::ParseResult::Help:
      std::fputs(qv::SimUsage().c_str(), stdout);
      return 0;
    case qv::ParseResult::Version:
      std::printf("qv_sim %s\n", QV_VERSION);
      return 0;
    case qv::ParseResult::Error:
      std::fprintf(stderr, "qv_sim: %s (see --help)\n", error.c_str());
      return 2;
    case qv::ParseResult::Run:
      break;
  }
  if (!InstallSignals()) {
    std::perror("qv_sim: signals");
    return 1;
  }

  qv::SimServer server(options);
  if (!server.Start(&error)) {
    std::fprintf(stderr, "qv_sim: %s\n", error.c_str());
    return 1;
  }
  qv::SimControl control(server);
  if (!options.controlPath.empty() && !control.Start(options.controlPath, &error)) {
    std::fprintf(stderr, "qv_sim: %s\n", error.c_str());
    return 1;
  }
  // The path is printed only after the server and the control socket are up, so whoever reads the
  // first line can open the device at once.
  std::printf("%s\n", server.DevicePath().c_str());
  std::fflush(stdout);

  // Operator commands until a signal; the end of standard input only ends the commands.
  constexpr size_t kMaxLine = 65536;
  std::string pending;
  bool stdinOpen = true;
  bool discarding = false;  // inside an over-long line
  for (;;) {
    // Once standard input has ended its descriptor becomes -1, which poll ignores; only the signal
    // pipe is then watched.
    struct pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("qv_sim: poll");
      break;
    }
    // A signal ends the loop even when input is pending at the same time.
    if (fds[0].revents & POLLIN) break;
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input or a read error: any unterminated last line is run unless it was over-long, and
    // then only standard input stops. Serving goes on until a signal arrives.
    if (n <= 0) {
      if (!discarding && !pending.empty()) RunCommand(server, pending);
      pending.clear();
      stdinOpen = false;
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!discarding) RunCommand(server, pending);
        discarding = false;
        pending.clear();
      } else if (!discarding) {
        pending.push_back(buf[i]);
        // A line longer than 65536 bytes is dropped whole. The discarding flag swallows the rest
        // of it until the next newline, so no tail of it is run as a command.
        if (pending.size() > kMaxLine) {
          std::fprintf(stderr, "qv_sim: command line too long, ignored\n");
          pending.clear();
          discarding = true;
        }
      }
    }
  }

  // Shutdown order is: stop taking control commands, end the serving thread, then write the image
  // from the flash as it was left.
  control.Stop();
  server.Stop();
  if (!options.imagePath.empty() && !server.SaveImage(options.imagePath, &error)) {
    std::fprintf(stderr, "qv_sim: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
