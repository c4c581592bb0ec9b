// Windows serial port: overlapped I/O so no call blocks the window thread past its bound.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>

#include "link/Sub_uart.h"

namespace qv {

namespace {

constexpr DWORD kWriteWaitMs = 1000;
constexpr DWORD kReadWaitMs = 2000;
constexpr int64_t kWriteBoundUs = 1000 * 1000;
// Names longer than this do not fit the device path the module-era driver interface allowed.
constexpr size_t kMaxPortName = 15;

int64_t NowUs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<int64_t>(c.QuadPart / f.QuadPart * 1000000 +
                              c.QuadPart % f.QuadPart * 1000000 / f.QuadPart);
}

void SleepUntilUs(int64_t t) {
  for (;;) {
    const int64_t left = t - NowUs();
    if (left <= 0) return;
    Sleep(static_cast<DWORD>((left + 999) / 1000));
  }
}

HANDLE CreatePort(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// The system's words for an error code, with the code for a search.
std::string SystemText(DWORD code) {
  char buf[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, sizeof buf, nullptr);
  while (n > 0 &&
         (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.'))
    buf[--n] = '\0';
  const std::string number = "error " + std::to_string(code);
  return n > 0 ? std::string(buf, n) + " (" + number + ")" : number;
}

std::string OpenErrorText(const std::string& name, DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return name + ": no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      // Windows opens a serial port for one handle at a time and answers every other so.
      return name + ": another program holds the port (access denied)";
    default:
      return name + ": " + SystemText(code);
  }
}

std::string WriteErrorText(DWORD code) {
  switch (code) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_ACCESS_DENIED:
      return "the port went away: " + SystemText(code);
    default:
      return "the driver refused the write: " + SystemText(code);
  }
}

void CloseEvent(void*& event) {
  if (event) CloseHandle(event);
  event = nullptr;
}

}  // namespace

bool SerialPort::Active() const { return portOpen_ && portHandle_ != nullptr; }

bool SerialPort::Open(const char* name, uint32_t baud, uint8_t byteSize) {
  if (portHandle_ != nullptr) {
    lastError_.clear();
    return true;
  }
  if (!name || !*name) return Fail("no port name given");
  char path[32];
  if (!*UartDevicePath(name, path, sizeof path))
    return Fail("the port name is too long (at most 15 characters)");
  const std::string shown = name;
  if (baud == 0) return Fail(shown + ": no baud rate given");
  const HANDLE h = CreatePort(path);
  if (h == INVALID_HANDLE_VALUE) return Fail(OpenErrorText(shown, GetLastError()));

  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 2000;
  SetCommTimeouts(h, &timeouts);

  std::string why;
  void* readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  void* writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!readEvent || !writeEvent)
    why = shown + ": cannot create the I/O events: " + SystemText(GetLastError());

  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  if (why.empty() && !GetCommState(h, &dcb))
    why = shown + ": cannot read the line settings: " + SystemText(GetLastError());
  if (why.empty()) {
    dcb.BaudRate = baud;
    dcb.ByteSize = byteSize;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // The driver keeps what the last program set. Software flow control would swallow the
    // 0x11 / 0x13 bytes of frames and stall the line; the rest drops or replaces bytes, or
    // stops all I/O after one line error. CTS/RTS stay as the driver has them.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    if (!SetCommState(h, &dcb)) {
      why = shown + ": the driver refused " + std::to_string(baud) + " baud (" +
            SystemText(GetLastError()) + ")";
    }
  }
  if (why.empty() && !SetupComm(h, kUartQueueSize, kUartQueueSize))
    why = shown + ": the driver refused its queue sizes: " + SystemText(GetLastError());
  if (!why.empty()) {
    CloseEvent(readEvent);
    CloseEvent(writeEvent);
    CloseHandle(h);
    return Fail(std::move(why));
  }
  portHandle_ = h;
  readEvent_ = readEvent;
  writeEvent_ = writeEvent;
  portOpen_ = true;
  portBaud_ = baud;
  lineFreeAtUs_ = 0;
  lastError_.clear();
  return true;
}

void SerialPort::Close() {
  if (portHandle_ != nullptr) CloseHandle(portHandle_);
  portHandle_ = nullptr;
  CloseEvent(readEvent_);
  CloseEvent(writeEvent_);
}

bool SerialPort::IsOpen() const { return Active(); }

uint32_t SerialPort::Baud() const { return Active() ? portBaud_ : 0; }

uint32_t SerialPort::BytesWaiting() {
  if (!Active()) return 0;
  DWORD errors = 0;
  COMSTAT stat = {};
  if (!ClearCommError(portHandle_, &errors, &stat)) return 0;
  return stat.cbInQue;
}

uint32_t SerialPort::Read(uint8_t* buffer, uint32_t capacity) {
  if (!Active() || !buffer) return 0;
  DWORD queued = BytesWaiting();
  if (queued > capacity) queued = capacity;
  if (queued == 0) return 0;
  // Each direction has its own record and event; nothing is pending once a call returns.
  OVERLAPPED readOverlap = {};
  readOverlap.hEvent = readEvent_;
  DWORD got = 0;
  ResetEvent(readEvent_);
  if (ReadFile(portHandle_, buffer, queued, &got, &readOverlap)) return got;
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  WaitForSingleObject(readEvent_, kReadWaitMs);
  if (!GetOverlappedResult(portHandle_, &readOverlap, &got, FALSE)) {
    // Not finished within the wait: take the read back so the buffer is not written later.
    CancelIo(portHandle_);
    GetOverlappedResult(portHandle_, &readOverlap, &got, TRUE);
  }
  return got;
}

uint32_t SerialPort::Write(const uint8_t* data, uint32_t n) {
  if (!Active()) {
    Fail("the port is not open");
    return 0;
  }
  if (!data) {
    Fail("nothing to write");
    return 0;
  }
  const int64_t start = NowUs();
  const int64_t deadline = start + kWriteBoundUs;
  OVERLAPPED writeOverlap = {};
  writeOverlap.hEvent = writeEvent_;
  DWORD sent = 0;
  bool timedOut = false;
  std::string why;
  ResetEvent(writeEvent_);
  if (!WriteFile(portHandle_, data, n, &sent, &writeOverlap)) {
    const DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING) {
      sent = 0;
      why = WriteErrorText(e);
    } else {
      timedOut = WaitForSingleObject(writeEvent_, kWriteWaitMs) == WAIT_TIMEOUT;
      if (!GetOverlappedResult(portHandle_, &writeOverlap, &sent, FALSE)) {
        const DWORD failed = GetLastError();
        // The caller's buffer may be gone once we return: end the write before that.
        CancelIo(portHandle_);
        GetOverlappedResult(portHandle_, &writeOverlap, &sent, TRUE);
        if (failed != ERROR_IO_INCOMPLETE) why = WriteErrorText(failed);
      }
    }
  }
  // The driver completes a write once the bytes are out; a USB adapter's may complete early,
  // so pace by the line as well (10 bits per byte), carrying over a write cut at its bound.
  const int64_t lineStart = lineFreeAtUs_ > start ? lineFreeAtUs_ : start;
  lineFreeAtUs_ = lineStart + static_cast<int64_t>(sent) * 10 * 1000000 / portBaud_;
  SleepUntilUs(lineFreeAtUs_ < deadline ? lineFreeAtUs_ : deadline);
  if (sent == n) {
    lastError_.clear();
  } else if (!why.empty()) {
    lastError_ = std::move(why);
  } else {
    lastError_ = std::string(timedOut ? "write cut after 1000 ms: " : "write cut by the driver: ") +
                 std::to_string(sent) + " of " + std::to_string(n) + " bytes left the PC";
  }
  return sent;
}

const char* UartDevicePath(const char* name, char* out, unsigned outSize) {
  if (!out || outSize == 0) return out;
  out[0] = '\0';
  if (!name || !*name || strlen(name) > kMaxPortName) return out;
  const int n = snprintf(out, outSize, "\\\\.\\%s", name);
  if (n < 0 || static_cast<unsigned>(n) >= outSize) out[0] = '\0';
  return out;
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
        // How Windows answers for a port another handle holds; never ProbeNoPermission.
        return ProbeInUse;
      default:
        return ProbeOtherFailure;
    }
  }
  CloseHandle(h);
  return ProbeFree;
}

}  // namespace qv
