// Time as the session sees it. The real clock serves the window's event loop in every wait,
// so the poll timer and the controls keep running; a virtual clock (tests) moves time itself
// and runs the poll ticks that would have fallen due.
#pragma once

#include <cstdint>

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  // 32-bit millisecond tick; wraps.
  virtual uint32_t Now() = 0;
  // Returns after more than ms milliseconds, serving pending events meanwhile.
  virtual void WaitMs(uint32_t ms) = 0;
  // Returns once Now() is past deadline (modulo 2^32), serving pending events meanwhile.
  virtual void PumpUntil(uint32_t deadline) = 0;
};

// The tick counter and the waits of Waits.h: the window's event loop.
class EventLoopClock : public Clock {
 public:
  uint32_t Now() override;
  void WaitMs(uint32_t ms) override;
  void PumpUntil(uint32_t deadline) override;
};

}  // namespace qv
