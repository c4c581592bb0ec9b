// One tick of the poll: drain the port into the ring, act on at most one frame.
#pragma once

#include <cstdint>

namespace qv {

// What the window does with each reply. Decoders read their payload with RingPeek while the
// frame is still at the front of the ring; the poll consumes the frame afterwards.
class ReplyHandlers {
 public:
  virtual ~ReplyHandlers() = default;
  virtual void HandshakeReply(uint8_t version) = 0;  // only for a length byte of 5
  virtual void MemoryReadReply() = 0;
  virtual void EraseDone() = 0;
  virtual void ReportByte(uint8_t b) = 0;
  virtual void KeyPosition(uint8_t position) = 0;
  virtual void RemoteKey(uint8_t k1, uint8_t k2, uint8_t k3) = 0;
};

// Reads what the port holds into RxRing, then handles at most one frame. Returns the code
// handled, or NoFrame.
uint8_t PollTick(ReplyHandlers& handlers);

}  // namespace qv
