#include "sim/SimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "link/LineSpeed.h"

namespace qv {

namespace {

constexpr size_t kLogKeep = 100000;
constexpr uint32_t kFallbackBaud = 115200;
// Output nobody reads is dropped beyond this, as a real line would lose it.
constexpr size_t kMaxPendingOutput = 1u << 20;
constexpr size_t kReadChunk = 16384;
constexpr int64_t kMinSleepNs = 100'000;

bool SetNonBlockingCloexec(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  const int fd_fl = fcntl(fd, F_GETFD);
  return fl >= 0 && fd_fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, fd_fl | FD_CLOEXEC) == 0;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

SimServer::SimServer(const SimOptions& options)
    : options_(options),
      flash_(options.flashSize),
      module_(flash_,
              ModuleConfig{options.version, options.eraseMs, options.echo, options.silent,
                           options.dropEraseReplies, options.readDelayUs, options.readFiller}) {}

SimServer::~SimServer() { Stop(); }

bool SimServer::Start(std::string* error) {
  if (Running()) {
    if (error) *error = "already running";
    return false;
  }
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    CloseAll();
    return false;
  };
  if (!options_.imagePath.empty()) {
    std::string why;
    std::lock_guard<std::mutex> lock(mu_);
    if (!flash_.LoadImage(options_.imagePath, &why)) return fail(why);
  }
  if (!options_.logPath.empty()) {
    logFile_ = std::fopen(options_.logPath.c_str(), "w");
    if (!logFile_) return fail(Errno("cannot open log " + options_.logPath));
  }

  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return fail(Errno("posix_openpt"));
  if (grantpt(master_) != 0) return fail(Errno("grantpt"));
  if (unlockpt(master_) != 0) return fail(Errno("unlockpt"));
#if defined(__linux__)
  char name[256];
  if (ptsname_r(master_, name, sizeof name) != 0) return fail(Errno("ptsname"));
  devicePath_ = name;
#else
  const char* name = ptsname(master_);
  if (!name) return fail(Errno("ptsname"));
  devicePath_ = name;
#endif
  if (!SetNonBlockingCloexec(master_)) return fail(Errno("fcntl"));

  // Held open so that the master never sees a hangup when the tool closes its port, and
  // raw so that nothing we send is translated before the tool sets the line up itself.
  slave_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return fail(Errno("cannot open " + devicePath_));
  struct termios t {};
  if (tcgetattr(slave_, &t) != 0) return fail(Errno("tcgetattr"));
  cfmakeraw(&t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  if (tcsetattr(slave_, TCSANOW, &t) != 0) return fail(Errno("tcsetattr"));

  if (::pipe(wake_) != 0) return fail(Errno("pipe"));
  if (!SetNonBlockingCloexec(wake_[0]) || !SetNonBlockingCloexec(wake_[1])) {
    return fail(Errno("fcntl"));
  }

  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void SimServer::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    Wake();
    thread_.join();
  }
  CloseAll();
}

void SimServer::CloseAll() {
  for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  std::lock_guard<std::mutex> lock(logMu_);
  if (logFile_) std::fclose(logFile_);
  logFile_ = nullptr;
}

void SimServer::Wake() {
  if (wake_[1] < 0) return;
  const uint8_t b = 1;
  // A full pipe already holds a wake-up.
  while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
  }
}

bool SimServer::Command(const std::string& line, std::string* error) {
  SimCommand command;
  if (!ParseSimCommand(line, &command, error)) return false;
  if (command.kind == SimCommand::Kind::None) return true;
  if (command.kind == SimCommand::Kind::Dump) {
    const Bytes image = FlashImage();
    return FlashModel::SaveImage(image, command.path, error);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    module_.Apply(command);
  }
  Wake();
  return true;
}

Bytes SimServer::ReadFlash(uint32_t address, size_t n) const {
  std::lock_guard<std::mutex> lock(mu_);
  return flash_.Read(address, n);
}

Bytes SimServer::FlashImage() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flash_.Contents();
}

bool SimServer::SaveImage(const std::string& path, std::string* error) const {
  return FlashModel::SaveImage(FlashImage(), path, error);
}

std::vector<std::string> SimServer::LogLines() const {
  std::lock_guard<std::mutex> lock(logMu_);
  return std::vector<std::string>(log_.begin(), log_.end());
}

bool SimServer::WaitForLog(const std::string& text, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(logMu_);
  return logCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  });
}

void SimServer::Publish(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  {
    std::lock_guard<std::mutex> lock(logMu_);
    for (const std::string& l : lines) {
      log_.push_back(l);
      if (log_.size() > kLogKeep) log_.pop_front();
      if (logFile_) {
        std::fputs(l.c_str(), logFile_);
        std::fputc('\n', logFile_);
        std::fflush(logFile_);
      }
    }
  }
  logCv_.notify_all();
}

// One loop serves both directions. Without --line-rate it moves bytes as fast as the pty takes
// them. With it, each direction keeps a line clock: the time at which the line has carried
// every byte so far, at 10 bits per byte of the baud rate the tool set. A byte is read (or
// written) only once the line could have carried it.
void SimServer::Serve() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  auto nowNs = [&] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
  };
  const bool lineRate = options_.lineRate;

  Bytes tx;  // bytes waiting for the line
  size_t txHead = 0;
  bool txBlocked = false;  // the pty took no more; wait for POLLOUT
  int64_t txClock = 0;
  bool rxStreaming = false;  // line-rate: bytes are (or were just) waiting in the pty
  int64_t rxClock = 0;
  bool moreToRead = false;
  uint32_t seenUnplugs = 0;
  int64_t lastExclCheck = 0;
  constexpr int64_t kExclCheckNs = 200'000'000;
  std::vector<uint8_t> buf(kReadChunk);

  while (!stop_) {
    int64_t now = nowNs();
    int64_t byteNs = 0;
    if (lineRate) {
      uint32_t baud = GetLineSpeed(master_);
      if (baud == 0) baud = kFallbackBaud;
      byteNs = std::max<int64_t>(1, 10'000'000'000LL / baud);
    }

    // Receive.
    size_t want = 0;
    if (!lineRate) {
      want = buf.size();
    } else if (rxStreaming) {
      want = static_cast<size_t>(
          std::min<int64_t>((now - rxClock) / byteNs, static_cast<int64_t>(buf.size())));
    }
    moreToRead = false;
    if (want > 0) {
      const ssize_t n = ::read(master_, buf.data(), want);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        module_.ReceiveUs(buf.data(), static_cast<size_t>(n), static_cast<uint64_t>(now / 1000));
      }
      const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
      if (lineRate) {
        rxClock += static_cast<int64_t>(got) * byteNs;
        if (got < want) rxStreaming = false;  // drained: the line fell idle
      }
      moreToRead = got == want && got == buf.size();
    }

    // Replies that came due, and what the receive or a command produced.
    Bytes out;
    std::vector<std::string> lines;
    std::optional<uint64_t> dueUs;
    uint32_t unplugs;
    {
      std::lock_guard<std::mutex> lock(mu_);
      module_.AdvanceUs(static_cast<uint64_t>(now / 1000));
      out = module_.TakeOutput();
      lines = module_.TakeLog();
      dueUs = module_.NextDueUs();
      unplugs = module_.UnplugCount();
    }
    if (unplugs != seenUnplugs) {
      seenUnplugs = unplugs;
      tx.clear();
      txHead = 0;
    }
    if (!out.empty()) {
      if (txHead == tx.size()) {
        tx.clear();
        txHead = 0;
        txClock = std::max(txClock, now);  // an idle line starts now
      }
      const size_t room = kMaxPendingOutput - std::min(kMaxPendingOutput, tx.size() - txHead);
      if (out.size() > room) {
        lines.push_back("error: output overflow, " + std::to_string(out.size() - room) +
                        " bytes dropped (nobody reads the line)");
        out.resize(room);
      }
      tx.insert(tx.end(), out.begin(), out.end());
    }
    Publish(lines);

    // Send.
    if (txHead < tx.size() && !txBlocked) {
      size_t send = tx.size() - txHead;
      if (lineRate) {
        send = std::min<size_t>(
            send, static_cast<size_t>(std::max<int64_t>(0, (now - txClock) / byteNs)));
      }
      if (send > 0) {
        const ssize_t n = ::write(master_, tx.data() + txHead, send);
        if (n > 0) {
          txHead += static_cast<size_t>(n);
          txClock += static_cast<int64_t>(n) * byteNs;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          txBlocked = true;
        }
      }
      if (txHead == tx.size()) {
        tx.clear();
        txHead = 0;
      } else if (txHead > (1u << 16)) {
        tx.erase(tx.begin(), tx.begin() + static_cast<long>(txHead));
        txHead = 0;
      }
    }

    // A real tty leaves exclusive mode when its last user closes it; this one never closes, as
    // we hold its slave side. So exclusive mode with nobody holding the port (a tool that was
    // killed) is dropped here, or the next tool could never open the module again.
    if (now - lastExclCheck >= kExclCheckNs) {
      lastExclCheck = now;
      int excl = 0;
      if (ioctl(slave_, TIOCGEXCL, &excl) == 0 && excl && flock(slave_, LOCK_EX | LOCK_NB) == 0) {
        flock(slave_, LOCK_UN);
        ioctl(slave_, TIOCNXCL);
      }
    }

    // Sleep until there is something to do.
    int64_t wakeAt = -1;
    auto earliest = [&](int64_t t) { wakeAt = wakeAt < 0 ? t : std::min(wakeAt, t); };
    if (dueUs) earliest(static_cast<int64_t>(*dueUs) * 1000);
    earliest(lastExclCheck + kExclCheckNs);
    if (moreToRead) earliest(now);
    if (lineRate && rxStreaming) earliest(rxClock + byteNs);
    if (txHead < tx.size() && !txBlocked) earliest(lineRate ? txClock + byteNs : now);

    struct pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, 0, 0}};
    if (!lineRate || !rxStreaming) fds[1].events |= POLLIN;
    if (txBlocked) fds[1].events |= POLLOUT;
    // Sleeps of at least kMinSleepNs: waking for every byte of a fast line would cost the
    // machine more than the tool being tested.
    struct timespec timeout {};
    struct timespec* timeoutPtr = nullptr;
    if (wakeAt >= 0) {
      int64_t left = wakeAt - nowNs();
      if (left > 0) left = std::min<int64_t>(std::max(left, kMinSleepNs), 60'000'000'000LL);
      if (left < 0) left = 0;
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000LL);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000LL);
      timeoutPtr = &timeout;
    }
    const int r = ::ppoll(fds, 2, timeoutPtr, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      Publish({Errno("error: poll")});
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint8_t drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (txBlocked && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      txBlocked = false;
      txClock = std::max(txClock, nowNs());  // the line carried nothing while blocked
    }
    if (lineRate && !rxStreaming && (fds[1].revents & POLLIN)) {
      rxStreaming = true;
      rxClock = nowNs();  // the first byte has to cross the line before it can be read
    }
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[1].revents & POLLIN)) {
      // Cannot happen while we hold the slave open; do not spin if it does.
      ::poll(nullptr, 0, 10);
    }
  }
}

}  // namespace qv
