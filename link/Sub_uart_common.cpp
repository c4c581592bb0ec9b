// The part of the serial port that is the same on every platform: the process-wide port the
// free functions drive, and those functions.
#include <stdio.h>

#include <string>

#include "link/Sub_uart.h"

namespace qv {

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Fail(std::string why) {
  lastError_ = std::move(why);
  return false;
}

bool SerialPort::Open(const std::string& name, uint32_t baud) {
  return Open(name.c_str(), baud, 8);
}

SerialPort& ProcessPort() {
  // Never destroyed: a late caller during shutdown still finds it; the system releases the
  // port when the process ends.
  static SerialPort* const port = new SerialPort;
  return *port;
}

uint8_t UartProbe(uint8_t portNumber) {
  char name[16];
  snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(portNumber));
  return UartProbeName(name);
}

uint32_t UartOpen(const char* name, uint32_t baud, uint8_t byteSize) {
  return ProcessPort().Open(name, baud, byteSize) ? 1 : 0;
}

void UartClose() { ProcessPort().Close(); }

uint32_t UartBytesWaiting() { return ProcessPort().BytesWaiting(); }

uint32_t UartRead(uint8_t* buffer) { return ProcessPort().Read(buffer, kUartQueueSize); }

uint32_t UartWrite(const uint8_t* buffer, uint32_t length) {
  return ProcessPort().Write(buffer, length);
}

bool UartIsOpen() { return ProcessPort().IsOpen(); }

uint32_t UartBaud() { return ProcessPort().Baud(); }

const char* UartLastError() {
  static std::string text;
  text = ProcessPort().LastError();
  return text.c_str();
}

}  // namespace qv
