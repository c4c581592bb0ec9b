// POSIX serial port: termios in raw 8N1, exclusive by flock + TIOCEXCL, non-blocking I/O.
#include "link/Sub_uart.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "link/LineSpeed.h"

namespace qv {

namespace {

constexpr int kNoPort = -1;
constexpr int64_t kWriteBoundUs = 1000 * 1000;

// Port state, zero at start-up.
int portHandle = kNoPort;
bool portOpen = false;  // set by the first successful open; closing clears only portHandle
uint32_t portBaud = 0;
int64_t lineFreeAtUs = 0;  // when the last byte handed to the line will have left it

int64_t NowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SleepUntilUs(int64_t t) {
  for (;;) {
    const int64_t left = t - NowUs();
    if (left <= 0) return;
    struct timespec ts {
      static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000
    };
    nanosleep(&ts, nullptr);
  }
}

bool Active() { return portOpen && portHandle != kNoPort; }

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

}  // namespace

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

uint8_t UartProbe(uint8_t portNumber) {
  char name[16];
  snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(portNumber));
  return UartProbeName(name);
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
      case EACCES:
      case EPERM:
        return ProbeInUse;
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

uint32_t UartOpen(const char* name, uint32_t baud, uint8_t byteSize) {
  if (portHandle != kNoPort) return 1;
  char path[PATH_MAX];
  if (!*UartDevicePath(name, path, sizeof path) || baud == 0) return 0;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;

  bool ok = isatty(fd) && flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct termios t;
  if (ok) ok = ioctl(fd, TIOCEXCL) == 0 && tcgetattr(fd, &t) == 0;
  if (ok) {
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
    ok = tcsetattr(fd, TCSANOW, &t) == 0 && SetLineSpeed(fd, baud);
  }
  if (!ok) {
    close(fd);  // also drops the flock
    return 0;
  }
  portHandle = fd;
  portOpen = true;
  portBaud = baud;
  lineFreeAtUs = 0;
  return 1;
}

void UartClose() {
  if (portHandle != kNoPort) {
    // Exclusive mode outlives the descriptor on some ttys (a pseudo-terminal whose other side
    // stays open): hand the port back as we found it.
    ioctl(portHandle, TIOCNXCL);
    close(portHandle);
  }
  portHandle = kNoPort;
}

uint32_t UartBytesWaiting() {
  if (!Active()) return 0;
  int n = 0;
  if (ioctl(portHandle, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<uint32_t>(n);
}

uint32_t UartRead(uint8_t* buffer) {
  if (!Active() || !buffer) return 0;
  uint32_t n = UartBytesWaiting();
  if (n == 0) return 0;
  if (n > kUartQueueSize) n = kUartQueueSize;
  const ssize_t r = read(portHandle, buffer, n);
  return r > 0 ? static_cast<uint32_t>(r) : 0;
}

uint32_t UartWrite(const uint8_t* buffer, uint32_t length) {
  if (!Active() || !buffer) return 0;
  const int64_t start = NowUs();
  const int64_t deadline = start + kWriteBoundUs;
  uint32_t done = 0;
  while (done < length) {
    const ssize_t w = write(portHandle, buffer + done, length - done);
    if (w > 0) {
      done += static_cast<uint32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) break;  // the device went away or refused
    const int64_t left = deadline - NowUs();
    if (left <= 0) break;
    struct pollfd p {
      portHandle, POLLOUT, 0
    };
    const int pr = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (pr <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
  }
  // Move in step with the line: not back before the driver's queue is empty, and not before
  // the bytes could have left at 10 bits per byte (a pseudo-terminal reports no queue at all).
  const int64_t lineStart = lineFreeAtUs > start ? lineFreeAtUs : start;
  lineFreeAtUs = lineStart + static_cast<int64_t>(done) * 10 * 1000000 / (portBaud ? portBaud : 1);
  for (;;) {
    int queued = 0;
    if (ioctl(portHandle, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (NowUs() >= deadline) break;
    SleepUntilUs(NowUs() + 1000);
  }
  SleepUntilUs(lineFreeAtUs < deadline ? lineFreeAtUs : deadline);
  return done;
}

bool UartIsOpen() { return Active(); }
uint32_t UartBaud() { return Active() ? portBaud : 0; }

}  // namespace qv
