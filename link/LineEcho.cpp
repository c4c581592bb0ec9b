#include "link/LineEcho.h"

namespace qv {

void LineEcho::Sent(const uint8_t* data, size_t n, uint32_t now) {
  if (!active_ || n == 0) return;
  pending_.push_back(Chunk{Bytes(data, data + n), 0, now});
}

bool LineEcho::Take(uint8_t b) {
  if (pending_.empty()) return false;
  Chunk& c = pending_.front();
  // A byte that differs is the module's, sent between two bytes of the echo.
  if (c.bytes[c.next] != b) return false;
  if (++c.next == c.bytes.size()) pending_.pop_front();
  return true;
}

void LineEcho::Expire(uint32_t now) {
  while (!pending_.empty() && now - pending_.front().sentAt > kForgetMs) pending_.pop_front();
}

size_t LineEcho::Pending() const {
  size_t n = 0;
  for (const Chunk& c : pending_) n += c.bytes.size() - c.next;
  return n;
}

}  // namespace qv
