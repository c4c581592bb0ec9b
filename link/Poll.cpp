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
    case RplHandshake:
      // The PC's own handshake echoed by the line has length 4: dropped without effect.
      if (RingPeek(2) == LenHandshakeReply) h.HandshakeReply(RingPeek(4));
      RingConsume(LenHandshakeReply);
      break;
    case RplMemoryRead:
      h.MemoryReadReply();
      RingConsume(LenMemoryReadReply);
      break;
    case RplEraseDone:
      h.EraseDone();
      RingConsume(LenEraseDoneReply);
      break;
    case RplReport:
      h.ReportByte(RingPeek(4));
      RingConsume(LenReportReply);
      break;
    case RplKeyPosition:
      h.KeyPosition(RingPeek(4));
      RingConsume(LenKeyPositionReply);
      break;
    case RplRemoteKey:
      h.RemoteKey(RingPeek(4), RingPeek(5), RingPeek(6));
      RingConsume(LenRemoteKeyReply);
      break;
    case NoFrame:
      break;
    default:
      RingConsume(1);  // unknown code: the rest is scanned as garbage later
      break;
  }
  return code;
}

}  // namespace qv
