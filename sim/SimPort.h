// The simulated module in the same process as the tool, on a virtual clock: the session's
// port interface wired straight to the module's protocol engine. Protocol tests run through it
// fast and the same every time; the line is modelled at 10 bits per byte of the baud rate in
// both directions, as a real serial line carries it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/Clock.h"
#include "link/Port.h"
#include "sim/FlashModel.h"
#include "sim/ModuleSim.h"

namespace qv {

// Time that moves only when someone waits. A wait runs the periodic tasks (the poll timer)
// and one-shot tasks that fall due inside it, in time order, at their due times.
class VirtualClock : public Clock {
 public:
  uint32_t Now() override { return static_cast<uint32_t>(nowUs_ / 1000); }
  void WaitMs(uint32_t ms) override;
  void PumpUntil(uint32_t deadline) override;

  uint64_t NowUs() const { return nowUs_; }
  // Moves time on without serving anything: a write that blocks the window thread.
  void Advance(uint64_t us) { nowUs_ += us; }
  void AdvanceTo(uint64_t us) {
    if (us > nowUs_) nowUs_ = us;
  }

  // A task every intervalMs, each run intervalMs after the end of the previous one (as the
  // poll timer restarts itself after each tick). Returns an id for Cancel.
  int Every(uint32_t intervalMs, std::function<void()> task);
  // A task once, at absolute time atMs.
  int At(uint64_t atMs, std::function<void()> task);
  void Cancel(int id);

 private:
  struct Task {
    uint64_t dueUs;
    uint32_t intervalMs;  // 0: once
    std::function<void()> run;
  };
  // Runs every task due up to endUs, then stands at endUs.
  void ServeUntil(uint64_t endUs);

  uint64_t nowUs_ = 1000000;  // not 0, so that a tick of 0 never looks like "no time"
  std::map<int, Task> tasks_;
  int nextId_ = 1;
  int serving_ = 0;
};

class SimPort : public Port {
 public:
  SimPort(ModuleSim& module, VirtualClock& clock) : module_(module), clock_(clock) {}

  bool Open(const std::string& name, uint32_t baud) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  uint32_t Baud() const override { return open_ ? baud_ : 0; }
  uint32_t BytesWaiting() override;
  uint32_t Read(uint8_t* buffer, uint32_t capacity) override;
  uint32_t Write(const uint8_t* data, uint32_t n) override;
  std::string LastError() const override { return lastError_; }

  // The adapter is pulled: opens fail, writes fail, nothing more arrives.
  void SetVanished(bool vanished);
  // Names that do not open, as a port that does not exist.
  void SetAbsent(const std::string& name) { absent_ = name; }

  // Everything the tool wrote, in order, and the module's log lines so far ("rx ...",
  // "error: ...").
  const Bytes& Sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  const std::vector<std::string>& Log();
  void ClearLog();
  // The log lines that report a protocol or flash fault.
  std::vector<std::string> Errors();

  ModuleSim& Module() { return module_; }
  // Puts what the module has sent on the line now. Call it right after acting on the module
  // (a key press, a report), so that its bytes leave at that time and not at the next read.
  void Sync() { Collect(); }

 private:
  // Nanoseconds for n bytes at 10 bits each: kept exact, a byte at 460800 baud is 21.7 us.
  uint64_t LineNs(uint64_t n) const { return n * 10000000000ull / (baud_ ? baud_ : 115200); }
  // Collects what the module sent up to now, stamped with when each byte is in.
  void Collect();
  void Queue(const Bytes& bytes, uint64_t emitUs);

  ModuleSim& module_;
  VirtualClock& clock_;
  bool open_ = false;
  bool vanished_ = false;
  uint32_t baud_ = 0;
  std::string absent_;
  std::string lastError_;
  uint64_t txFreeNs_ = 0;  // when the PC-to-module line has carried everything written
  uint64_t rxFreeNs_ = 0;  // the same for the other direction
  struct InByte {
    uint64_t atUs;
    uint8_t b;
  };
  std::deque<InByte> rx_;
  Bytes sent_;
  std::vector<std::string> log_;
};

}  // namespace qv
