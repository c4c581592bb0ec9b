// The receive ring that the poll drains the port into, and the scanner that finds frames in it.
#pragma once

#include <cstdint>

namespace qv {

constexpr uint32_t kRingSize = 60000;
constexpr uint8_t NoFrame = 0xFF;

struct ReceiveRing {
  uint8_t data[kRingSize];
  uint32_t readIndex = 0;
  uint32_t writeIndex = 0;
  uint32_t count = 0;

  void Clear() { readIndex = writeIndex = count = 0; }
  void Append(uint8_t b);
  uint8_t Peek(uint32_t offset) const;
  void Consume(uint32_t n);
  // Code of the complete frame at the front, or NoFrame. Discards bytes that cannot start a
  // frame, never the frame it reports.
  uint8_t Scan();
};

// The process-wide ring and scratch buffer of the poll.
extern ReceiveRing RxRing;
extern uint8_t rxScratch[kRingSize];

void RingAppend(uint8_t b);
uint8_t RingPeek(uint8_t offset);
void RingConsume(uint8_t n);
uint8_t ScanFrame();

}  // namespace qv
