#include "link/Poll.h"

#include "link/Frames.h"
#include "link/RxRing.h"
#include "link/Sub_uart.h"

namespace qv {

uint8_t PollTick(ReplyHandlers& h) {
  const uint32_t n = UartRead(rxScratch);
  for (uint32_t i = 0; i < n; ++i) RingAppend(rxScratch[i]);

  const uint8_t code = ScanFrame();
  switch (code) {
    case NoFrame:
      return code;
    case RplHandshake:
      // The PC's own handshake echoed by the line has length 4: dropped without effect.
      if (RingPeek(2) == LenHandshakeReply) h.HandshakeReply(RingPeek(4));
      break;
    case RplMemoryRead:
      h.MemoryReadReply();
      break;
    case RplEraseDone:
      h.EraseDone();
      break;
    case RplReport:
      h.ReportByte(RingPeek(4));
      break;
    case RplKeyPosition:
      h.KeyPosition(RingPeek(4));
      break;
    case RplRemoteKey:
      h.RemoteKey(RingPeek(4), RingPeek(5), RingPeek(6));
      break;
    default:
      break;  // unknown code: only its first byte goes; the rest is scanned as garbage later
  }
  RingConsume(ConsumedLength(code));
  return code;
}

}  // namespace qv
