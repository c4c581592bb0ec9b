// A two-wire RS-485 adapter hears its own transmitter: every byte the tool writes comes back in
// front of the module's replies. An echoed memory-read frame looks like a read reply and an
// echoed sector erase like an erase reply, so once the line is known to echo, the bytes written
// are expected back in order and taken out of what is read; only the module's bytes remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "link/Frames.h"

namespace qv {

class LineEcho {
 public:
  // An echo of what was written is held this long for its bytes to come back; a lost echo
  // must not swallow the module's bytes for longer.
  static constexpr uint32_t kForgetMs = 1000;

  bool Active() const { return active_; }
  // The line was heard echoing: from now on what is written is expected back.
  void Activate() { active_ = true; }
  // Another line: not known to echo.
  void Reset() {
    active_ = false;
    pending_.clear();
  }
  // The same line opened again: what was on its way back is gone.
  void Forget() { pending_.clear(); }

  // Bytes that left for the line at now (ms).
  void Sent(const uint8_t* data, size_t n, uint32_t now);
  // True when b is the next byte of the echo: it is taken and is not the module's.
  bool Take(uint8_t b);
  // Forgets echoes that should have come back by now and have not.
  void Expire(uint32_t now);
  size_t Pending() const;

 private:
  struct Chunk {
    Bytes bytes;
    size_t next = 0;
    uint32_t sentAt = 0;
  };
  std::deque<Chunk> pending_;
  bool active_ = false;
};

}  // namespace qv
