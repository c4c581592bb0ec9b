#include "sim/SimPort.h"

#include <algorithm>

namespace qv {

// ---------------------------------------------------------------- VirtualClock

void VirtualClock::WaitMs(uint32_t ms) { ServeUntil(nowUs_ + uint64_t{ms} * 1000 + 1); }

void VirtualClock::PumpUntil(uint32_t deadline) {
  const int32_t ticksLeft = static_cast<int32_t>(deadline - Now());
  if (ticksLeft < 0) {
    ServeUntil(nowUs_);
    return;
  }
  ServeUntil((nowUs_ / 1000 + static_cast<uint64_t>(ticksLeft) + 1) * 1000);
}

int VirtualClock::Every(uint32_t intervalMs, std::function<void()> task) {
  const int id = nextId_++;
  tasks_[id] = Task{nowUs_ + uint64_t{intervalMs} * 1000, intervalMs, std::move(task)};
  return id;
}

int VirtualClock::At(uint64_t atMs, std::function<void()> task) {
  const int id = nextId_++;
  tasks_[id] = Task{atMs * 1000, 0, std::move(task)};
  return id;
}

void VirtualClock::Cancel(int id) { tasks_.erase(id); }

void VirtualClock::ServeUntil(uint64_t endUs) {
  ++serving_;
  for (;;) {
    auto next = tasks_.end();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->second.dueUs <= endUs &&
          (next == tasks_.end() || it->second.dueUs < next->second.dueUs))
        next = it;
    }
    if (next == tasks_.end()) break;
    const int id = next->first;
    nowUs_ = std::max(nowUs_, next->second.dueUs);
    const uint32_t interval = next->second.intervalMs;
    // Far in the future while it runs, so a wait inside the task does not run it again.
    next->second.dueUs = UINT64_MAX;
    std::function<void()> run = next->second.run;
    if (interval == 0) tasks_.erase(next);
    run();
    auto again = tasks_.find(id);
    if (again != tasks_.end()) again->second.dueUs = nowUs_ + uint64_t{interval} * 1000;
    // A task that waited may have carried time past the end of this wait.
    if (nowUs_ > endUs) endUs = nowUs_;
  }
  nowUs_ = std::max(nowUs_, endUs);
  --serving_;
}

// ---------------------------------------------------------------- SimPort

bool SimPort::Open(const std::string& name, uint32_t baud) {
  if (open_) return true;
  if (vanished_ || name.empty() || name == absent_ || baud == 0) {
    lastError_ = (name.empty() ? std::string("(no name)") : name) + ": No such file or directory";
    return false;
  }
  open_ = true;
  baud_ = baud;
  txFreeNs_ = rxFreeNs_ = clock_.NowUs() * 1000;
  rx_.clear();
  lastError_.clear();
  return true;
}

void SimPort::Close() {
  open_ = false;
  rx_.clear();
}

void SimPort::SetVanished(bool vanished) {
  vanished_ = vanished;
  if (vanished) rx_.clear();
}

void SimPort::Queue(const Bytes& bytes, uint64_t emitUs) {
  for (uint8_t b : bytes) {
    rxFreeNs_ = std::max(emitUs * 1000, rxFreeNs_) + LineNs(1);
    rx_.push_back(InByte{(rxFreeNs_ + 999) / 1000, b});
  }
}

void SimPort::Collect() {
  const uint64_t nowUs = clock_.NowUs();
  // Replies that fell due while nobody looked, each stamped with its own due time.
  for (auto due = module_.NextDueUs(); due && *due <= nowUs; due = module_.NextDueUs()) {
    module_.AdvanceUs(*due);
    Queue(module_.TakeOutput(), *due);
  }
  Queue(module_.TakeOutput(), clock_.NowUs());  // operator actions
  for (std::string& line : module_.TakeLog()) log_.push_back(std::move(line));
  if (vanished_) rx_.clear();
}

uint32_t SimPort::BytesWaiting() {
  if (!open_) return 0;
  Collect();
  const uint64_t now = clock_.NowUs();
  uint32_t n = 0;
  for (const InByte& b : rx_) {
    if (b.atUs > now) break;
    ++n;
  }
  return n;
}

uint32_t SimPort::Read(uint8_t* buffer, uint32_t capacity) {
  if (!open_ || vanished_) return 0;
  Collect();
  const uint64_t now = clock_.NowUs();
  uint32_t n = 0;
  while (n < capacity && !rx_.empty() && rx_.front().atUs <= now) {
    buffer[n++] = rx_.front().b;
    rx_.pop_front();
  }
  return n;
}

uint32_t SimPort::Write(const uint8_t* data, uint32_t n) {
  if (!open_) return 0;
  if (vanished_) {
    lastError_ = "the port went away: Input/output error";
    return 0;
  }
  Collect();
  txFreeNs_ = std::max(clock_.NowUs() * 1000, txFreeNs_) + LineNs(n);
  const uint64_t end = (txFreeNs_ + 999) / 1000;
  // Replies that fall due while these bytes cross the line go out at their own times.
  for (auto due = module_.NextDueUs(); due && *due <= end; due = module_.NextDueUs()) {
    module_.AdvanceUs(*due);
    Queue(module_.TakeOutput(), *due);
  }
  // The module takes the bytes when the last of them is in.
  module_.ReceiveUs(data, n, end);
  Queue(module_.TakeOutput(), end);
  for (std::string& line : module_.TakeLog()) log_.push_back(std::move(line));
  sent_.insert(sent_.end(), data, data + n);
  // Back once the bytes have left the PC, as the serial write is.
  clock_.AdvanceTo(end);
  lastError_.clear();
  return n;
}

const std::vector<std::string>& SimPort::Log() {
  Collect();
  return log_;
}

void SimPort::ClearLog() {
  Collect();
  log_.clear();
}

std::vector<std::string> SimPort::Errors() {
  Collect();
  std::vector<std::string> errors;
  for (const std::string& line : log_)
    if (line.rfind("error:", 0) == 0) errors.push_back(line);
  return errors;
}

}  // namespace qv
