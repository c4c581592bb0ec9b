// The simulated module's control socket: a unix socket beside its pty that takes the commands
// of its standard input ("key 5", "remote 12 34 56", "unplug" ...) from other programs, so that
// a user can press a key on the module from another terminal while the tool runs. One command
// per line; each is answered with a line "ok" or "error: WHY".
#pragma once

#include <string>
#include <thread>

namespace qv {

class SimServer;

class SimControl {
 public:
  explicit SimControl(SimServer& server);
  ~SimControl();  // Stop()
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  // Listens at path. A socket left there by a module that is gone is replaced; a live module's
  // socket, or a file of another kind, is refused and left as it is.
  bool Start(const std::string& path, std::string* error);
  // Stops serving and removes the socket.
  void Stop();

 private:
  void Serve();

  SimServer& server_;
  std::string path_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  unsigned long long inode_ = 0;  // of our socket file, so that Stop removes only ours
  std::thread thread_;
};

// The other end, as `qv_sim --send` uses it.
class SimControlClient {
 public:
  SimControlClient() = default;
  ~SimControlClient();
  SimControlClient(const SimControlClient&) = delete;
  SimControlClient& operator=(const SimControlClient&) = delete;

  // False with a message when no simulated module listens at path.
  bool Connect(const std::string& path, std::string* error);
  // Sends one command and waits for its answer (at most 5 s): true with an empty *refusal when
  // the module carried it out, true with the module's reason when it refused it, false with
  // *error when the module could not be asked. A dump file named relative to the current
  // folder is written there, not in the module's folder.
  bool Send(const std::string& command, std::string* refusal, std::string* error);

 private:
  int fd_ = -1;
  std::string pending_;  // received beyond the last answer
};

}  // namespace qv
