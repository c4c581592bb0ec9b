#include "link/RxRing.h"

namespace qv {

ReceiveRing RxRing;
uint8_t rxScratch[kRingSize];

void ReceiveRing::Append(uint8_t b) {
  if (count >= kRingSize) return;  // a full ring drops what arrives until handlers consume
  data[writeIndex] = b;
  ++count;
  if (++writeIndex == kRingSize) writeIndex = 0;
}

uint8_t ReceiveRing::Peek(uint32_t offset) const { return data[(readIndex + offset) % kRingSize]; }

void ReceiveRing::Consume(uint32_t n) {
  if (n > count) n = count;
  readIndex = (readIndex + n) % kRingSize;
  count -= n;
}

uint8_t ReceiveRing::Scan() {
  while (count >= 4) {
    if (Peek(0) == 0xC0 && Peek(1) == 0x06) {
      const uint8_t code = Peek(3);
      // A code byte of 0xFF can never be reported (it reads as "no frame"), so such a frame
      // is dropped like garbage at once instead of blocking the frames behind it.
      if (code != NoFrame) {
        if (count >= Peek(2)) return code;
        return NoFrame;  // still arriving; keep it
      }
    }
    Consume(1);
  }
  return NoFrame;
}

void RingAppend(uint8_t b) { RxRing.Append(b); }
uint8_t RingPeek(uint8_t offset) { return RxRing.Peek(offset); }
void RingConsume(uint8_t n) { RxRing.Consume(n); }
uint8_t ScanFrame() { return RxRing.Scan(); }

}  // namespace qv
