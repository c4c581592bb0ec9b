// The tool's end of the line in sim tests: the pty slave opened with plain POSIX termios, raw,
// 8N1, 115200 unless told otherwise. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Milliseconds on the steady clock, used only to compute deadlines. Only differences between two
// calls matter, and the clock cannot jump backwards when the wall clock changes.
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Owns a single descriptor. Copying is deleted so that two objects never close the same fd. Close
// resets fd_ to -1, so the destructor after an explicit Close does nothing.
class ToolPort {
 public:
  explicit ToolPort(const std::string& path) {
    // O_NONBLOCK makes read and write return at once, so every wait below comes from poll with a
    // deadline. O_NOCTTY keeps the pty from becoming the test's controlling terminal. On failure
    // fd_ stays negative and IsOpen reports false.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    struct termios t {};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    // cfmakeraw turns off echo, line editing and byte translation. CLOCAL ignores modem lines and
    // CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd_, TCSANOW, &t);
    // Discards anything already queued in either direction, so a test starts with an empty line.
    tcflush(fd_, TCIOFLUSH);
  }
  ~ToolPort() { Close(); }
  ToolPort(const ToolPort&) = delete;
  ToolPort& operator=(const ToolPort&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    const int64_t deadline = NowMs() + 2000;
    // A short write advances done and loops. A zero or failed write waits up to 50 ms for POLLOUT
    // and retries until the 2 s deadline. It returns false if bytes are still unsent by then.
    while (done < bytes.size() && NowMs() < deadline) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        // The poll result is ignored; it only paces the retry loop.
        struct pollfd p {
          fd_, POLLOUT, 0
        };
        ::poll(&p, 1, 50);
      }
    }
    return done == bytes.size();
  }

  // Exactly n bytes, or fewer when timeoutMs runs out first.
  Bytes Read(size_t n, int timeoutMs = 2000) {
    Bytes got;
    const int64_t deadline = NowMs() + timeoutMs;
    while (got.size() < n) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) break;
      struct pollfd p {
        fd_, POLLIN, 0
      };
      // The poll timeout is the time left, so the total wait never exceeds timeoutMs. A timeout or
      // interrupted poll loops back to recheck the deadline.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buf[4096];
      // Asks for no more than is still missing: with n = 5 and 3 bytes held, it reads at most 2,
      // so later bytes stay queued for the next call.
      const size_t want = std::min(sizeof buf, n - got.size());
      const ssize_t r = ::read(fd_, buf, want);
      if (r > 0) got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

  // Whatever arrives within ms.
  Bytes ReadFor(int ms) {
    Bytes got;
    const int64_t deadline = NowMs() + ms;
    // Unlike Read, this keeps reading until the whole window has passed, even after data has
    // arrived.
    for (int64_t left = ms; left > 0; left = deadline - NowMs()) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// Joins the parts in order; an empty list gives an empty vector.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace simtest
