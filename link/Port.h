// The line to one module, as the session sees it: the serial port of this machine, or the
// simulated module's engine in the same process (tests, benchmarks).
#pragma once

#include <cstdint>
#include <string>

namespace qv {

class Port {
 public:
  virtual ~Port() = default;

  // Opens the line at 8N1 and the given baud rate. While open, a second open is a no-op that
  // keeps the old line and reports success, as the module-era port did.
  virtual bool Open(const std::string& name, uint32_t baud) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual uint32_t Baud() const = 0;

  // Bytes that have arrived and wait to be read; 0 when closed.
  virtual uint32_t BytesWaiting() = 0;
  // Moves at most capacity of the bytes that have arrived into buffer; never waits.
  virtual uint32_t Read(uint8_t* buffer, uint32_t capacity) = 0;
  // Returns once the bytes have left for the line, or after a bounded wait; the count sent.
  virtual uint32_t Write(const uint8_t* data, uint32_t n) = 0;

  // Why the last Open or Write failed or fell short, in words for the log; empty when the
  // last one succeeded.
  virtual std::string LastError() const = 0;
};

}  // namespace qv
