// POSIX serial port: termios in raw 8N1, exclusive by flock + TIOCEXCL, non-blocking I/O.
#include "link/Sub_uart.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "link/LineSpeed.h"

namespace qv {

namespace {

constexpr int kNoPort = -1;
constexpr int64_t kWriteBoundUs = 1000 * 1000;

const char kNoPermission[] =
    "permission denied: the user is not allowed to use this port (add the user to the dialout "
    "group: sudo usermod -aG dialout $USER, then log in again)";

int64_t NowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SleepUntilUs(int64_t t) {
#ifdef __linux__
  // The kernel lets a sleep run up to 50 us late by default; a download sleeps three times
  // per block, which at 460800 baud is 3 % of the line's time.
  static thread_local bool tight = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
  (void)tight;
#endif
  for (;;) {
    const int64_t left = t - NowUs();
    if (left <= 0) return;
    struct timespec ts {
      static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000
    };
    nanosleep(&ts, nullptr);
  }
}

std::string ErrnoText(int e) { return std::generic_category().message(e); }

// Another holder: a flock of another open (ours included), or exclusive mode set by someone.
bool HeldElsewhere(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  flock(fd, LOCK_UN);
#ifdef TIOCGEXCL
  int excl = 0;
  if (ioctl(fd, TIOCGEXCL, &excl) == 0 && excl) return true;
#endif
  return false;
}

std::string OpenErrorText(const std::string& path, int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return kNoPermission;
    case EBUSY:
      // What a tty in exclusive mode answers everyone but root.
      return path + ": the port is in use by another program or session (" + ErrnoText(e) + ")";
    default:
      return path + ": " + ErrnoText(e);
  }
}

std::string WriteErrorText(int e) {
  switch (e) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case EBADF:
      return "the port went away: " + ErrnoText(e);
    default:
      return "the driver refused the write: " + ErrnoText(e);
  }
}

// Makes the freshly opened fd ours: exclusive, raw 8N1 at baud. Empty on success, else why not;
// *exclusive tells whether exclusive mode was set here (and must be cleared again).
std::string TakeLine(int fd, const std::string& path, uint32_t baud, uint8_t byteSize,
                     bool* exclusive) {
  *exclusive = false;
  if (!isatty(fd)) return path + ": not a serial port (not a terminal device)";
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return path + ": the port is in use by another program or session (it is locked)";
    return path + ": cannot lock the port: " + ErrnoText(errno);
  }
#ifdef TIOCGEXCL
  // Exclusive mode keeps everyone but root out; running as root, keep out of it all the same.
  int excl = 0;
  if (ioctl(fd, TIOCGEXCL, &excl) == 0 && excl)
    return path + ": another program holds the port in exclusive mode";
#endif
  if (ioctl(fd, TIOCEXCL) != 0)
    return path + ": cannot make the port exclusive: " + ErrnoText(errno);
  *exclusive = true;
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return path + ": cannot read the line settings: " + ErrnoText(errno);
  // Binary 8N1. Hardware flow control stays as the driver has it; software flow control
  // and every input/output translation would corrupt frames, so they go.
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  switch (byteSize) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0)
    return path + ": the driver refused raw 8N1: " + ErrnoText(errno);
  if (!SetLineSpeed(fd, baud))
    return path + ": the driver refused " + std::to_string(baud) + " baud";
  return {};
}

}  // namespace

bool SerialPort::Active() const { return portOpen_ && portHandle_ != kNoPort; }

bool SerialPort::Open(const char* name, uint32_t baud, uint8_t byteSize) {
  if (portHandle_ != kNoPort) {
    lastError_.clear();
    return true;
  }
  if (!name || !*name) return Fail("no port name given");
  char buf[PATH_MAX];
  if (!*UartDevicePath(name, buf, sizeof buf)) return Fail("the port name is too long");
  const std::string path = buf;
  if (baud == 0) return Fail(path + ": no baud rate given");
  const int fd = open(buf, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(OpenErrorText(path, errno));
  bool exclusive = false;
  std::string why = TakeLine(fd, path, baud, byteSize, &exclusive);
  if (!why.empty()) {
    if (exclusive) ioctl(fd, TIOCNXCL);
    close(fd);  // also drops the flock
    return Fail(std::move(why));
  }
  portHandle_ = fd;
  portOpen_ = true;
  portBaud_ = baud;
  lineFreeAtUs_ = 0;
  lastError_.clear();
  return true;
}

void SerialPort::Close() {
  if (portHandle_ != kNoPort) {
    // Exclusive mode outlives the descriptor on some ttys (a pseudo-terminal whose other side
    // stays open): hand the port back as we found it.
    ioctl(portHandle_, TIOCNXCL);
    close(portHandle_);
  }
  portHandle_ = kNoPort;
}

bool SerialPort::IsOpen() const { return Active(); }

uint32_t SerialPort::Baud() const { return Active() ? portBaud_ : 0; }

uint32_t SerialPort::BytesWaiting() {
  if (!Active()) return 0;
  int n = 0;
  if (ioctl(portHandle_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<uint32_t>(n);
}

uint32_t SerialPort::Read(uint8_t* buffer, uint32_t capacity) {
  if (!Active() || !buffer) return 0;
  uint32_t n = BytesWaiting();
  if (n > capacity) n = capacity;
  if (n == 0) return 0;
  const ssize_t r = read(portHandle_, buffer, n);
  return r > 0 ? static_cast<uint32_t>(r) : 0;
}

uint32_t SerialPort::Write(const uint8_t* data, uint32_t n) {
  if (!Active()) {
    Fail("the port is not open");
    return 0;
  }
  if (!data) {
    Fail("nothing to write");
    return 0;
  }
  const int64_t start = NowUs();
  const int64_t deadline = start + kWriteBoundUs;
  uint32_t done = 0;
  std::string why;
  while (done < n) {
    const ssize_t w = write(portHandle_, data + done, n - done);
    if (w > 0) {
      done += static_cast<uint32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) {
      why = WriteErrorText(errno);
      break;
    }
    const int64_t left = deadline - NowUs();
    if (left <= 0) break;
    struct pollfd p {
      portHandle_, POLLOUT, 0
    };
    const int pr = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (pr < 0 && errno != EINTR) {
      why = WriteErrorText(errno);
      break;
    }
    if (pr > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      why = "the port went away: the line hung up";
      break;
    }
  }
  // Move in step with the line: not back before the driver's queue is empty, and not before
  // the bytes could have left at 10 bits per byte (a pseudo-terminal reports no queue at all).
  // The clock carries over a write cut at its bound: what that one handed over still occupies
  // the line.
  const int64_t lineStart = lineFreeAtUs_ > start ? lineFreeAtUs_ : start;
  lineFreeAtUs_ = lineStart + static_cast<int64_t>(done) * 10 * 1000000 / portBaud_;
  for (;;) {
    int queued = 0;
    if (ioctl(portHandle_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (NowUs() >= deadline) break;
    SleepUntilUs(NowUs() + 1000);
  }
  SleepUntilUs(lineFreeAtUs_ < deadline ? lineFreeAtUs_ : deadline);
  if (done == n) {
    lastError_.clear();
  } else if (why.empty()) {
    lastError_ = "write cut after 1000 ms: " + std::to_string(done) + " of " + std::to_string(n) +
                 " bytes left the PC";
  } else {
    lastError_ = std::move(why);
  }
  return done;
}

const char* UartDevicePath(const char* name, char* out, unsigned outSize) {
  if (!out || outSize == 0) return out;
  out[0] = '\0';
  if (!name || !*name) return out;
  int n = 0;
  int consumed = 0;
  int written;
  if (name[0] == '/') {
    written = snprintf(out, outSize, "%s", name);
  } else if (sscanf(name, "COM%d%n", &n, &consumed) == 1 && name[consumed] == '\0' && n >= 1 &&
             n <= 256) {
    // Settings written on Windows name COMn; its usual counterpart here is ttyS(n-1).
    written = snprintf(out, outSize, "/dev/ttyS%d", n - 1);
  } else {
    written = snprintf(out, outSize, "/dev/%s", name);
  }
  if (written < 0 || static_cast<unsigned>(written) >= outSize) out[0] = '\0';
  return out;
}

uint8_t UartProbeName(const char* name) {
  char path[PATH_MAX];
  if (!*UartDevicePath(name, path, sizeof path)) return ProbeAbsent;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENODEV:
      case ENXIO:
      case ENOTDIR:
      case ENAMETOOLONG:
        return ProbeAbsent;
      case EBUSY:
        return ProbeInUse;
      case EACCES:
      case EPERM:
        return ProbeNoPermission;
      default:
        return ProbeOtherFailure;
    }
  }
  uint8_t result = ProbeFree;
  if (!isatty(fd))
    result = ProbeOtherFailure;
  else if (HeldElsewhere(fd))
    result = ProbeInUse;
  close(fd);
  return result;
}

}  // namespace qv
