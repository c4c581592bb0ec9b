// The simulated module as a peer on a pseudo-terminal: owns the pty, the flash and the protocol
// engine, and serves the line on its own thread. The qv_sim program wraps one; tests run one
// in-process and talk to DevicePath() like the tool does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/Frames.h"
#include "sim/FlashModel.h"
#include "sim/ModuleSim.h"
#include "sim/SimOptions.h"

namespace qv {

class SimServer {
 public:
  explicit SimServer(const SimOptions& options);
  ~SimServer();  // Stop()
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Loads the image (if any), opens the log, creates the pty and starts serving.
  bool Start(std::string* error);
  // Ends the serving thread and closes the pty. Does not write the image; see SaveImage.
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // The slave side, e.g. /dev/pts/5; empty before Start.
  const std::string& DevicePath() const { return devicePath_; }
  const SimOptions& Options() const { return options_; }

  // One operator command, as on the program's standard input ("key 3F", "dump FILE" ...).
  bool Command(const std::string& line, std::string* error);

  // Snapshots of the flash, safe from any thread.
  Bytes ReadFlash(uint32_t address, size_t n) const;
  Bytes FlashImage() const;
  bool SaveImage(const std::string& path, std::string* error) const;

  // The log lines so far (the latest 100000), and a bounded wait for a line containing text.
  std::vector<std::string> LogLines() const;
  bool WaitForLog(const std::string& text, int timeoutMs) const;

 private:
  void Serve();
  void Wake();
  void Publish(const std::vector<std::string>& lines);
  void CloseAll();

  SimOptions options_;
  FlashModel flash_;
  ModuleSim module_;
  mutable std::mutex mu_;  // flash_ and module_

  mutable std::mutex logMu_;
  mutable std::condition_variable logCv_;
  std::deque<std::string> log_;
  FILE* logFile_ = nullptr;

  std::string devicePath_;
  int master_ = -1;
  int slave_ = -1;  // held open for the sim's whole life, never read
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qv
