// Kept apart: <asm/termbits.h> (termios2, arbitrary rates) clashes with <termios.h>.
#include "link/LineSpeed.h"

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qv {

bool SetLineSpeed(int fd, uint32_t baud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &t) != 0) return false;
  // Some drivers round to the nearest rate they can make; accept what they report.
  return ioctl(fd, TCGETS2, &t) == 0 && t.c_ospeed != 0;
}

uint32_t GetLineSpeed(int fd) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

uint32_t GetInputLineSpeed(int fd) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ispeed;
}

}  // namespace qv

#else
#include <termios.h>

namespace qv {

namespace {
struct Rate {
  uint32_t baud;
  speed_t code;
};
const Rate kRates[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                       {9600, B9600},   {19200, B19200},   {38400, B38400},
                       {57600, B57600}, {115200, B115200}, {230400, B230400}};

uint32_t RateOf(speed_t s) {
  for (const Rate& r : kRates)
    if (r.code == s) return r.baud;
  return static_cast<uint32_t>(s);
}
}  // namespace

bool SetLineSpeed(int fd, uint32_t baud) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  for (const Rate& r : kRates) {
    if (r.baud == baud) {
      cfsetispeed(&t, r.code);
      cfsetospeed(&t, r.code);
      return tcsetattr(fd, TCSANOW, &t) == 0;
    }
  }
  // Where speed_t is the rate itself (the BSDs), pass it through.
  cfsetispeed(&t, static_cast<speed_t>(baud));
  cfsetospeed(&t, static_cast<speed_t>(baud));
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

uint32_t GetLineSpeed(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return 0;
  return RateOf(cfgetospeed(&t));
}

uint32_t GetInputLineSpeed(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return 0;
  return RateOf(cfgetispeed(&t));
}

}  // namespace qv
#endif
