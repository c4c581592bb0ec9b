// The only code that touches the serial port. One port at a time, process-wide.
// Every call returns at once or within a fixed bound, so the window thread never stalls.
#pragma once

#include <cstdint>

namespace qv {

constexpr uint32_t kUartQueueSize = 60000;

// UartProbe results.
constexpr uint8_t ProbeFree = 0;
constexpr uint8_t ProbeAbsent = 1;
constexpr uint8_t ProbeInUse = 2;
constexpr uint8_t ProbeOtherFailure = 3;

// Probes port number n: COMn on Windows; on Linux the conventional ttyS(n-1).
uint8_t UartProbe(uint8_t portNumber);
// Probes a port by the name the user would type (see UartDevicePath). Never touches the
// open port's state, so it is safe while a port is open (our own open port reports in use).
uint8_t UartProbeName(const char* name);

// Opens and configures the port (8N1, raw, exclusive). 1 when a port is open on return.
// While a port is open this is a no-op that returns 1 and keeps the old port and settings.
uint32_t UartOpen(const char* name, uint32_t baud, uint8_t byteSize);
void UartClose();
uint32_t UartBytesWaiting();
// Moves everything that has arrived (at most kUartQueueSize bytes) into buffer.
uint32_t UartRead(uint8_t* buffer);
// Returns once the bytes have left the PC (paced at 10 bits per byte of the baud rate), or
// after 1000 ms at most. Returns the number of bytes handed to the driver.
uint32_t UartWrite(const uint8_t* buffer, uint32_t length);

// Port state, exposed read-only for callers and tests.
bool UartIsOpen();
uint32_t UartBaud();

// Device path for a port name: "ttyUSB0" -> "/dev/ttyUSB0", full paths unchanged,
// "COMn" -> "/dev/ttyS(n-1)" on Linux; "\\.\NAME" on Windows. Empty when the name is unusable.
// Exposed for tests.
const char* UartDevicePath(const char* name, char* out, unsigned outSize);

}  // namespace qv
