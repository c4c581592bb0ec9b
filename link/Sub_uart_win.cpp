// Windows serial port: overlapped I/O so no call blocks the window thread past its bound.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "link/Sub_uart.h"

namespace qv {

namespace {

HANDLE portHandle = nullptr;  // nullptr: no port is open
bool portOpen = false;        // set by the first successful open; closing clears only portHandle
uint32_t portBaud = 0;
OVERLAPPED readOverlap;
OVERLAPPED writeOverlap;
HANDLE readEvent = nullptr;
HANDLE writeEvent = nullptr;

constexpr DWORD kWriteWaitMs = 1000;
constexpr DWORD kReadWaitMs = 2000;
// Names longer than this do not fit the device path the module-era driver interface allowed.
constexpr size_t kMaxPortName = 15;

bool Active() { return portOpen && portHandle != nullptr; }

HANDLE CreatePort(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

void CloseEvents() {
  if (readEvent) CloseHandle(readEvent);
  if (writeEvent) CloseHandle(writeEvent);
  readEvent = writeEvent = nullptr;
}

}  // namespace

const char* UartDevicePath(const char* name, char* out, unsigned outSize) {
  if (!out || outSize == 0) return out;
  out[0] = '\0';
  if (!name || !*name || strlen(name) > kMaxPortName) return out;
  const int n = snprintf(out, outSize, "\\\\.\\%s", name);
  if (n < 0 || static_cast<unsigned>(n) >= outSize) out[0] = '\0';
  return out;
}

uint8_t UartProbe(uint8_t portNumber) {
  char name[8];
  snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(portNumber));
  return UartProbeName(name);
}

uint8_t UartProbeName(const char* name) {
  char path[32];
  if (!*UartDevicePath(name, path, sizeof path)) return ProbeAbsent;
  const HANDLE h = CreatePort(path);
  if (h == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return ProbeAbsent;
      case ERROR_ACCESS_DENIED:
        return ProbeInUse;
      default:
        return ProbeOtherFailure;
    }
  }
  CloseHandle(h);
  return ProbeFree;
}

uint32_t UartOpen(const char* name, uint32_t baud, uint8_t byteSize) {
  if (portHandle != nullptr) return 1;
  char path[32];
  if (!*UartDevicePath(name, path, sizeof path)) return 0;
  const HANDLE h = CreatePort(path);
  if (h == INVALID_HANDLE_VALUE) return 0;

  ZeroMemory(&readOverlap, sizeof readOverlap);
  ZeroMemory(&writeOverlap, sizeof writeOverlap);
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 2000;
  SetCommTimeouts(h, &timeouts);

  readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  readOverlap.hEvent = readEvent;
  writeOverlap.hEvent = writeEvent;

  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  bool ok = GetCommState(h, &dcb) != 0;
  if (ok) {
    dcb.BaudRate = baud;
    dcb.ByteSize = byteSize;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    ok = SetCommState(h, &dcb) != 0;
  }
  ok = ok && SetupComm(h, kUartQueueSize, kUartQueueSize) != 0;
  if (!ok || !readEvent || !writeEvent) {
    CloseEvents();
    CloseHandle(h);
    return 0;
  }
  portHandle = h;
  portOpen = true;
  portBaud = baud;
  return 1;
}

void UartClose() {
  if (portHandle != nullptr) CloseHandle(portHandle);
  portHandle = nullptr;
  CloseEvents();
}

uint32_t UartBytesWaiting() {
  if (!Active()) return 0;
  DWORD errors = 0;
  COMSTAT stat = {};
  if (!ClearCommError(portHandle, &errors, &stat)) return 0;
  return stat.cbInQue;
}

uint32_t UartRead(uint8_t* buffer) {
  if (!Active() || !buffer) return 0;
  DWORD queued = UartBytesWaiting();
  if (queued == 0) return 0;
  if (queued > kUartQueueSize) queued = kUartQueueSize;
  DWORD got = 0;
  ResetEvent(readEvent);
  if (ReadFile(portHandle, buffer, queued, &got, &readOverlap)) return got;
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  WaitForSingleObject(readEvent, kReadWaitMs);
  if (!GetOverlappedResult(portHandle, &readOverlap, &got, FALSE)) {
    // Not finished within the wait: take the read back so the buffer is not written later.
    CancelIo(portHandle);
    GetOverlappedResult(portHandle, &readOverlap, &got, TRUE);
  }
  return got;
}

uint32_t UartWrite(const uint8_t* buffer, uint32_t length) {
  if (!Active() || !buffer) return 0;
  DWORD sent = 0;
  ResetEvent(writeEvent);
  if (WriteFile(portHandle, buffer, length, &sent, &writeOverlap)) return sent;
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  WaitForSingleObject(writeEvent, kWriteWaitMs);
  if (!GetOverlappedResult(portHandle, &writeOverlap, &sent, FALSE)) {
    // The caller's buffer may be gone once we return: end the write before that.
    CancelIo(portHandle);
    GetOverlappedResult(portHandle, &writeOverlap, &sent, TRUE);
  }
  return sent;
}

bool UartIsOpen() { return Active(); }
uint32_t UartBaud() { return Active() ? portBaud : 0; }

}  // namespace qv
