// Reading the module's memory back, five bytes per memory-read frame: verification, Set's
// read-back, the read of a whole module.
//
// Several requests may be in flight, their replies taken in order; nothing checks a reply's
// content, so a reply is taken only where it cannot belong to another request:
// - Replies name their address in bytes 4..7 only if the module fills them in, which nothing
//   promises. The first replies of a session show it; until two have, and always when they do
//   not, one request at a time is in flight. A request or reply lost while several were in
//   flight halves their number (the module may have been given more than it keeps), which then
//   grows back slowly. So too on a line that echoes the tool's bytes
//   (two-wire RS-485 is half duplex: requests would collide with replies).
// - A reply that lost or gained a byte on the line is followed by something other than the
//   next frame: it is asked for again. The last reply of a read is followed by one more request
//   so that it is judged the same way.
// - A reply that does not come within the time-out is asked for again, after the line has
//   been quiet, so that a late reply is never taken for the next one.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "link/Frames.h"
#include "link/Session.h"

namespace qv {

// A full pipeline keeps the module busy while the tool's write of the next requests waits
// for the line (at 460800 baud a request's 13 bytes take 0.28 ms).
constexpr uint32_t kDefaultReadDepth = 16;
constexpr uint32_t kMaxReadDepth = 64;

struct ReadOptions {
  // Requests in flight at most, where replies name their address and the line does not echo.
  uint32_t depth = kDefaultReadDepth;
  // How long a reply is awaited (from the last one taken) before it is asked for again.
  uint32_t timeoutMs = 1000;
  // Requests for one five-byte piece before the read gives up on it.
  uint32_t attempts = 3;
  // (bytes read, bytes asked for), now and then.
  std::function<void(uint32_t, uint32_t)> progress;
  // Asked while the read runs; true ends it.
  std::function<bool()> stop;
};

struct ReadResult {
  bool ok = false;
  bool stopped = false;
  bool portFailed = false;   // a request could not be sent
  QString error;             // why it ended early
  uint32_t requests = 0;     // read frames sent
  uint32_t reasked = 0;      // of those, pieces asked for again (lost, garbled, late replies)
  uint32_t maxInFlight = 0;  // requests in flight at once, at most
};

// Reads n bytes from address on into *out. On failure (the module stopped answering, the port
// failed, a stop) *out holds the bytes read from address on without a gap.
ReadResult ReadMemoryRange(Session& session, uint32_t address, uint32_t n, Bytes* out,
                           const ReadOptions& options = {});

// The same with the defaults, each reply awaited for at most timeoutMs. False, with the reason,
// when the module did not answer or the port failed.
bool ReadMemory(Session& session, uint32_t address, uint32_t n, Bytes* out, QString* error,
                uint32_t timeoutMs = 1000);

}  // namespace qv
