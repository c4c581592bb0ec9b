// The only code that touches the serial port. One SerialPort per open line; the free functions
// drive the process-wide one that the window uses.
// Every call returns at once or within a fixed bound, so the window thread never stalls.
#pragma once

#include <cstdint>
#include <string>

#include "link/Port.h"

namespace qv {

constexpr uint32_t kUartQueueSize = 60000;

// UartProbe results.
constexpr uint8_t ProbeFree = 0;
constexpr uint8_t ProbeAbsent = 1;
constexpr uint8_t ProbeInUse = 2;
constexpr uint8_t ProbeOtherFailure = 3;
// The port is there and nothing need hold it, but this user may not open it (on Linux: not in
// the dialout group). Windows reports a held port as access denied, so it never gives this.
constexpr uint8_t ProbeNoPermission = 4;

// One serial line: exclusive, raw 8N1 at any baud rate, reads that return at once with what has
// arrived, writes that move in step with the line (10 bits per byte) and give up after 1000 ms.
class SerialPort : public Port {
 public:
  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 8 data bits.
  bool Open(const std::string& name, uint32_t baud) override;
  // name as UartDevicePath takes it. While open this is a no-op that keeps the old line and
  // settings and returns true.
  bool Open(const char* name, uint32_t baud, uint8_t byteSize);
  void Close() override;
  bool IsOpen() const override;
  uint32_t Baud() const override;
  uint32_t BytesWaiting() override;
  uint32_t Read(uint8_t* buffer, uint32_t capacity) override;
  // Returns once the bytes have left the PC (paced at 10 bits per byte of the baud rate), or
  // after 1000 ms at most. Returns the number of bytes handed to the driver.
  uint32_t Write(const uint8_t* data, uint32_t n) override;
  std::string LastError() const override { return lastError_; }

 private:
  bool Active() const;
  bool Fail(std::string why);

#ifdef _WIN32
  void* portHandle_ = nullptr;  // HANDLE; nullptr while closed
  void* readEvent_ = nullptr;
  void* writeEvent_ = nullptr;
#else
  int portHandle_ = -1;  // -1 while closed
#endif
  bool portOpen_ = false;  // set by the first successful open; closing clears only portHandle_
  uint32_t portBaud_ = 0;
  int64_t lineFreeAtUs_ = 0;  // when the last byte handed to the line will have left it
  std::string lastError_;
};

// The port the free functions below drive; it lives until the process ends.
SerialPort& ProcessPort();

// Probes port number n: COMn on Windows; on Linux the conventional ttyS(n-1).
uint8_t UartProbe(uint8_t portNumber);
// Probes a port by the name the user would type (see UartDevicePath). Never touches an open
// port's state, so it is safe while a port is open (a port this program holds reports in use).
uint8_t UartProbeName(const char* name);

// Opens and configures the port (8N1, raw, exclusive). 1 when a port is open on return.
// While a port is open this is a no-op that returns 1 and keeps the old port and settings.
uint32_t UartOpen(const char* name, uint32_t baud, uint8_t byteSize);
void UartClose();
uint32_t UartBytesWaiting();
// Moves everything that has arrived (at most kUartQueueSize bytes) into buffer.
uint32_t UartRead(uint8_t* buffer);
// See SerialPort::Write.
uint32_t UartWrite(const uint8_t* buffer, uint32_t length);

// Port state, exposed read-only for callers and tests.
bool UartIsOpen();
uint32_t UartBaud();
// Why the last UartOpen or UartWrite failed or fell short; empty after a success. The text
// stays valid until the next call.
const char* UartLastError();

// Device path for a port name: "ttyUSB0" -> "/dev/ttyUSB0", full paths unchanged,
// "COMn" -> "/dev/ttyS(n-1)" on Linux; "\\.\NAME" on Windows. Empty when the name is unusable.
// Exposed for tests.
const char* UartDevicePath(const char* name, char* out, unsigned outSize);

}  // namespace qv
