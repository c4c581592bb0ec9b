// A bare pseudo-terminal pair for tests: the test holds the master side and plays the module
// byte by byte; the tool opens the slave side as it would open a USB adapter.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct Pty {
  int master = -1;
  std::string slave;

  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    // Raw, so the driver neither echoes nor translates what the tool sends.
    const int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
    struct termios t;
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    close(s);
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }

  bool Send(const std::vector<uint8_t>& bytes) {
    return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Everything the tool sent, waiting up to waitMs for the first byte.
  std::vector<uint8_t> Drain(int waitMs = 200) {
    std::vector<uint8_t> got;
    for (;;) {
      struct pollfd p {
        master, POLLIN, 0
      };
      if (poll(&p, 1, waitMs) <= 0) break;
      uint8_t buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
      waitMs = 50;
    }
    return got;
  }
};

}  // namespace qvtest
