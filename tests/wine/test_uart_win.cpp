// The Windows serial port against simulated modules, run under Wine by tests/wine/run. The
// runner maps the ports:
//   COM1  a module (firmware 0x18)
//   COM2  another module (firmware 0x21)
//   COM3  a module that has stopped reading: its line never drains
//   COM4  a module that goes away when asked (QV_WINE_SIGNAL_DIR)
// COM5 ... COM29 are absent unless Wine gave one to a serial device of this machine.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "link/RxRing.h"
#include "link/Sub_uart.h"

using namespace qv;

namespace {

int failedChecks = 0;
int sectionFailures = 0;

std::string Show(uint64_t v) { return std::to_string(v); }
std::string Show(const std::string& s) { return "\"" + s + "\""; }
std::string Show(const char* s) { return Show(std::string(s ? s : "(null)")); }
std::string Show(const Bytes& b) { return "[" + HexText(b.data(), b.size()) + "]"; }

bool Check(bool ok, const char* what, int line) {
  if (!ok) {
    ++failedChecks;
    ++sectionFailures;
    printf("  line %d: failed: %s\n", line, what);
  }
  return ok;
}

template <class A, class B>
bool CheckEq(const A& a, const B& b, const char* ta, const char* tb, int line) {
  if (a == b) return true;
  ++failedChecks;
  ++sectionFailures;
  printf("  line %d: %s == %s\n    got      %s\n    expected %s\n", line, ta, tb, Show(a).c_str(),
         Show(b).c_str());
  return false;
}

#define CHECK(c) Check((c), #c, __LINE__)
#define CHECK_EQ(a, b) CheckEq((a), (b), #a, #b, __LINE__)

// Wine says who it is through ntdll; real Windows has no such export.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What real Windows would do differently here; printed, and counted in the summary.
int wineLimits = 0;
void WineLimit(const std::string& what) {
  ++wineLimits;
  printf("  WINE LIMIT: %s\n", what.c_str());
}

double NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// The speed the port's line runs at, read back from the driver through a handle of its own.
uint32_t DriverBaud(const char* name) {
  char path[32];
  snprintf(path, sizeof path, "\\\\.\\%s", name);
  const HANDLE h =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  const uint32_t baud = GetCommState(h, &dcb) ? dcb.BaudRate : 0;
  CloseHandle(h);
  return baud;
}

uint8_t scratch[kUartQueueSize];

// One line to a module: the process-wide port through the free functions, or a SerialPort.
struct Link {
  SerialPort* port = nullptr;
  std::unique_ptr<ReceiveRing> ring = std::make_unique<ReceiveRing>();

  uint32_t Send(const Bytes& b) {
    const uint32_t n = static_cast<uint32_t>(b.size());
    return port ? port->Write(b.data(), n) : UartWrite(b.data(), n);
  }
  uint32_t Read() { return port ? port->Read(scratch, kUartQueueSize) : UartRead(scratch); }

  // The next complete frame from the module, or nothing after timeoutMs.
  Bytes Reply(int timeoutMs = 2000) {
    const double t0 = NowMs();
    for (;;) {
      const uint32_t n = Read();
      for (uint32_t i = 0; i < n; ++i) ring->Append(scratch[i]);
      if (ring->Scan() != NoFrame) {
        Bytes f;
        const uint32_t len = ring->Peek(2);
        for (uint32_t i = 0; i < len && i < ring->count; ++i) f.push_back(ring->Peek(i));
        ring->Consume(len);
        return f;
      }
      if (NowMs() - t0 > timeoutMs) return {};
      Sleep(1);
    }
  }

  Bytes ReadMemory(uint32_t address) {
    Send(BuildMemoryRead(address));
    const Bytes r = Reply();
    if (r.size() != LenMemoryReadReply || r[3] != RplMemoryRead) return r;
    return Bytes(r.begin() + 8, r.end());
  }

  Bytes ReadBack(uint32_t address, size_t n) {
    Bytes out;
    for (uint32_t a = address; out.size() < n; a += 5) {
      const Bytes five = ReadMemory(a);
      if (five.size() != 5) return out;
      out.insert(out.end(), five.begin(), five.end());
    }
    out.resize(n);
    return out;
  }
};

const Bytes kReply18 = {0xC0, 0x06, 0x05, 0x00, 0x18};
const Bytes kReply21 = {0xC0, 0x06, 0x05, 0x00, 0x21};

void ClosedPortReturnsAtOnce() {
  UartClose();
  const Bytes frame = BuildHandshake();
  const double t0 = NowMs();
  CHECK_EQ(UartRead(scratch), 0u);
  CHECK_EQ(UartWrite(frame.data(), 4), 0u);
  CHECK_EQ(std::string(UartLastError()), "the port is not open");
  CHECK_EQ(UartBytesWaiting(), 0u);
  CHECK(!UartIsOpen());
  CHECK(NowMs() - t0 < 1000);
}

void HandshakeAtBothSpeeds() {
  Link link;
  for (const uint32_t baud : {115200u, 460800u, 115200u}) {
    printf("  %u baud\n", baud);
    if (!CHECK_EQ(UartOpen("COM1", baud, 8), 1u)) {
      printf("    %s\n", UartLastError());
      continue;
    }
    CHECK(UartIsOpen());
    CHECK_EQ(UartBaud(), baud);
    CHECK_EQ(std::string(UartLastError()), "");
    CHECK_EQ(link.Send(BuildHandshake()), 4u);
    CHECK_EQ(link.Reply(), kReply18);
    UartClose();
    CHECK(!UartIsOpen());
    CHECK_EQ(UartBaud(), 0u);
    // The module holds its end open, so the line keeps the speed we left it at.
    CHECK_EQ(DriverBaud("COM1"), baud);
  }
}

void OpenWhileOpenKeepsThePort() {
  Link link;
  CHECK_EQ(UartOpen("COM1", 115200, 8), 1u);
  // Another port and speed: success, and still the first port at its first speed.
  CHECK_EQ(UartOpen("COM2", 9600, 8), 1u);
  CHECK_EQ(std::string(UartLastError()), "");
  CHECK_EQ(UartBaud(), 115200u);
  link.Send(BuildHandshake());
  CHECK_EQ(link.Reply(), kReply18);
  UartClose();
  // After a close the next open starts afresh.
  CHECK_EQ(UartOpen("COM2", 460800, 8), 1u);
  CHECK_EQ(UartBaud(), 460800u);
  link.ring->Clear();
  link.Send(BuildHandshake());
  CHECK_EQ(link.Reply(), kReply21);
  UartClose();
}

void SecondInstanceOnTheSamePort() {
  Link first;
  CHECK_EQ(UartOpen("COM1", 115200, 8), 1u);
  SerialPort other;
  const bool opened = other.Open("COM1", 115200, 8);
  const uint8_t probe = UartProbe(1);
  if (UnderWine() && opened) {
    WineLimit(
        "a second open of a held COM port succeeds (Wine does not keep serial devices "
        "exclusive); probe says " +
        std::to_string(probe));
    other.Close();
  } else {
    CHECK(!opened);
    CHECK_EQ(other.LastError(),
             std::string("COM1: another program holds the port (access denied)"));
    CHECK_EQ(probe, ProbeInUse);
  }
  // Neither the refused open nor the probe disturbed the open port.
  CHECK(UartIsOpen());
  CHECK_EQ(first.Send(BuildHandshake()), 4u);
  CHECK_EQ(first.Reply(), kReply18);
  UartClose();
  CHECK(other.Open("COM1", 115200, 8));
  CHECK_EQ(other.LastError(), std::string(""));
}

void EachLineIsItsOwnPort() {
  SerialPort a, b;
  CHECK(a.Open(std::string("COM1"), 115200));
  CHECK(b.Open("COM2", 460800, 8));
  CHECK_EQ(a.Baud(), 115200u);
  CHECK_EQ(b.Baud(), 460800u);
  CHECK(!UartIsOpen());  // the process-wide port is another one
  Link la, lb;
  la.port = &a;
  lb.port = &b;
  la.Send(BuildHandshake());
  lb.Send(BuildHandshake());
  CHECK_EQ(lb.Reply(), kReply21);
  CHECK_EQ(la.Reply(), kReply18);
}

void BlockWriteAndReadBack() {
  Link link;
  if (!CHECK_EQ(UartOpen("COM1", 460800, 8), 1u)) return;
  const uint32_t base = 0x003000;
  // Something to erase first.
  link.Send(BuildWriteEnable());
  link.Send(BuildMemoryWrite(base + 0x10, Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}));
  CHECK_EQ(link.ReadMemory(base + 0x10), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}));

  link.Send(BuildWriteEnable());
  link.Send(BuildSectorErase(base));
  CHECK_EQ(link.Reply(), BuildEraseDoneReply());
  CHECK_EQ(link.ReadMemory(base + 0x10), Bytes(5, 0xFF));

  // Every byte value, in a whole page: nothing may be translated or taken as flow control.
  Bytes page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(i ^ 0x5A);
  link.Send(BuildWriteEnable());
  link.Send(BuildBlockWrite(base + 0x100, 256));
  // The raw bytes in odd pieces.
  size_t pos = 0;
  for (size_t piece : {1, 2, 3, 50, 1, 100, 99}) {
    CHECK_EQ(UartWrite(page.data() + pos, static_cast<uint32_t>(piece)), piece);
    pos += piece;
    Sleep(2);
  }
  CHECK_EQ(pos, page.size());
  // A frame right after the raw bytes is understood again.
  link.Send(BuildHandshake());
  CHECK_EQ(link.Reply(), kReply18);
  CHECK_EQ(link.ReadBack(base + 0x100, 256), page);
  CHECK_EQ(link.ReadMemory(base + 0x200), Bytes(5, 0xFF));
  UartClose();
}

// What another program left on the port (flow control, 7 bits, parity) must not carry over.
void SettingsLeftByAnotherProgram() {
  const HANDLE h = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (!CHECK(h != INVALID_HANDLE_VALUE)) return;
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  CHECK(GetCommState(h, &dcb));
  dcb.BaudRate = 9600;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fParity = TRUE;
  dcb.fOutX = TRUE;
  dcb.fInX = TRUE;
  dcb.fNull = TRUE;
  CHECK(SetCommState(h, &dcb));
  CloseHandle(h);

  Link link;
  if (!CHECK_EQ(UartOpen("COM1", 115200, 8), 1u)) return;
  // XON, XOFF, NUL and line ends both ways.
  const Bytes data = {0x11, 0x13, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0x00, 0xFF, 0x80};
  link.Send(BuildWriteEnable());
  link.Send(BuildMemoryWrite(0x004000, data));
  CHECK_EQ(link.ReadBack(0x004000, data.size()), data);
  UartClose();
}

void ReadReturnsAtOnce() {
  Link link;
  if (!CHECK_EQ(UartOpen("COM1", 115200, 8), 1u)) return;
  double t0 = NowMs();
  CHECK_EQ(UartRead(scratch), 0u);
  CHECK_EQ(UartBytesWaiting(), 0u);
  CHECK(NowMs() - t0 < 1000);
  // A reply waits in the driver until read, and is read whole.
  link.Send(BuildHandshake());
  t0 = NowMs();
  while (UartBytesWaiting() < 5 && NowMs() - t0 < 2000) Sleep(1);
  CHECK_EQ(UartBytesWaiting(), 5u);
  CHECK_EQ(UartRead(scratch), 5u);
  CHECK_EQ(Bytes(scratch, scratch + 5), kReply18);
  t0 = NowMs();
  CHECK_EQ(UartRead(scratch), 0u);
  CHECK(NowMs() - t0 < 1000);
  UartClose();
}

void WriteMovesInStepWithTheLine() {
  if (!CHECK_EQ(UartOpen("COM1", 9600, 8), 1u)) return;
  const Bytes block(240, 0x55);  // raw bytes without a frame: the module ignores them
  // 2 x 240 bytes at 9600 baud take 500 ms on a real line; the writes take no less, even where
  // the driver takes the bytes at once (a pseudo-terminal, a USB adapter).
  const double t0 = NowMs();
  CHECK_EQ(UartWrite(block.data(), 240), 240u);
  CHECK_EQ(UartWrite(block.data(), 240), 240u);
  const double ms = NowMs() - t0;
  CHECK(ms >= 480);
  CHECK(ms < 5000);
  UartClose();
}

void WriteThatCannotDrain() {
  if (!CHECK_EQ(UartOpen("COM3", 460800, 8), 1u)) {
    printf("    %s\n", UartLastError());
    return;
  }
  const Bytes big(1 << 20, 0xAA);
  const double t0 = NowMs();
  const uint32_t n = UartWrite(big.data(), static_cast<uint32_t>(big.size()));
  const double ms = NowMs() - t0;
  printf("  %u of %u bytes handed over, returned after %.0f ms: %s\n", n,
         static_cast<unsigned>(big.size()), ms, UartLastError());
  CHECK(n < big.size());
  CHECK(ms >= 900);
  CHECK(ms < 5000);
  CHECK_EQ(std::string(UartLastError()), "write cut after 1000 ms: " + std::to_string(n) + " of " +
                                             std::to_string(big.size()) + " bytes left the PC");
  // The line is still full: the next write gives up at its bound too, and says so.
  const Bytes frame = BuildHandshake();
  const double t1 = NowMs();
  const uint32_t m = UartWrite(frame.data(), 4);
  const double ms2 = NowMs() - t1;
  printf("  then %u of 4 bytes after %.0f ms: %s\n", m, ms2, UartLastError());
  CHECK(ms2 < 5000);
  if (m < 4) CHECK(std::string(UartLastError()).find("write cut") == 0);
  // The port is still usable and closes at once.
  const double t2 = NowMs();
  CHECK_EQ(UartRead(scratch), 0u);
  UartClose();
  CHECK(NowMs() - t2 < 1000);
  CHECK(!UartIsOpen());
}

void ProbeTheList(const std::vector<int>& hostPorts) {
  auto isHost = [&](int n) {
    for (int h : hostPorts)
      if (h == n) return true;
    return false;
  };
  UartClose();
  for (int n = 1; n <= 29; ++n) {
    if (isHost(n)) {
      printf("  COM%d: one of this machine's serial ports (mapped by Wine), not probed\n", n);
      continue;
    }
    const uint8_t got = UartProbe(static_cast<uint8_t>(n));
    const uint8_t want = n <= 4 ? ProbeFree : ProbeAbsent;
    if (got != want) printf("  COM%d:\n", n);
    CHECK_EQ(got, want);
  }
  // One this program holds.
  if (!CHECK_EQ(UartOpen("COM2", 115200, 8), 1u)) return;
  const uint8_t held = UartProbe(2);
  if (UnderWine() && held == ProbeFree) {
    WineLimit("a COM port this program holds probes free (no exclusive serial devices)");
  } else {
    CHECK_EQ(held, ProbeInUse);
  }
  CHECK_EQ(UartProbe(1), ProbeFree);
  CHECK_EQ(UartProbeName("COM3(used)"), ProbeAbsent);
  Link link;
  link.Send(BuildHandshake());
  CHECK_EQ(link.Reply(), kReply21);
  UartClose();
}

void OpenFailuresKeepTheirCause(const std::vector<int>& hostPorts) {
  int absent = 0;
  for (int n = 29; n > 4 && !absent; --n) {
    bool host = false;
    for (int h : hostPorts) host = host || h == n;
    if (!host) absent = n;
  }
  const std::string com = "COM" + std::to_string(absent);
  struct Case {
    std::string name;
    uint32_t baud;
    std::string error;
  };
  std::vector<Case> cases = {
      {"COM3(used)", 115200, "COM3(used): no such port"},
      {"", 115200, "no port name given"},
      {"COM1_ABCDEFGHIJK", 115200, "the port name is too long (at most 15 characters)"},
      {"COM1", 0, "COM1: no baud rate given"},
  };
  if (absent) cases.push_back({com, 115200, com + ": no such port"});
  for (const Case& c : cases) {
    printf("  \"%s\" at %u\n", c.name.c_str(), c.baud);
    CHECK_EQ(UartOpen(c.name.c_str(), c.baud, 8), 0u);
    CHECK(!UartIsOpen());
    CHECK_EQ(std::string(UartLastError()), c.error);
  }
  // A failed open leaves nothing behind: the next one succeeds and says nothing went wrong.
  CHECK_EQ(UartOpen("COM1", 115200, 8), 1u);
  CHECK_EQ(std::string(UartLastError()), "");
  UartClose();
}

// Wine's path for a file of this machine.
std::string WinePath(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

void VanishedPortDoesNotHang() {
  const char* dir = getenv("QV_WINE_SIGNAL_DIR");
  if (!dir || !*dir) {
    printf("  no QV_WINE_SIGNAL_DIR: not run\n");
    return;
  }
  Link link;
  if (!CHECK_EQ(UartOpen("COM4", 115200, 8), 1u)) return;
  link.Send(BuildHandshake());
  CHECK_EQ(link.Reply(), kReply18);
  // Ask the runner to end the module's process, as when an adapter is pulled.
  const std::string ask = WinePath(std::string(dir) + "/unplug-com4");
  const std::string gone = WinePath(std::string(dir) + "/com4-gone");
  const HANDLE f = CreateFileA(ask.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (!CHECK(f != INVALID_HANDLE_VALUE)) return;
  CloseHandle(f);
  const double w = NowMs();
  while (GetFileAttributesA(gone.c_str()) == INVALID_FILE_ATTRIBUTES && NowMs() - w < 10000)
    Sleep(10);
  if (!CHECK(GetFileAttributesA(gone.c_str()) != INVALID_FILE_ATTRIBUTES)) return;

  const Bytes frame = BuildHandshake();
  const double t0 = NowMs();
  CHECK_EQ(UartRead(scratch), 0u);
  const uint32_t sent = UartWrite(frame.data(), 4);
  const std::string why = UartLastError();
  printf("  write after the module went away: %u bytes, \"%s\"\n", sent, why.c_str());
  CHECK_EQ(sent, 0u);
  CHECK(why.find("the port went away") == 0);
  CHECK_EQ(UartBytesWaiting(), 0u);
  CHECK(NowMs() - t0 < 3000);
  UartClose();
  CHECK(!UartIsOpen());
}

std::vector<int> HostPorts() {
  // The ports Wine's mount manager made, by device; ours are COM1 ... COM4.
  std::vector<int> ports;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0;; ++i) {
    char name[256], value[64];
    DWORD nameLen = sizeof name, valueLen = sizeof value - 1, type = 0;
    if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(value),
                      &valueLen) != ERROR_SUCCESS)
      break;
    if (type != REG_SZ) continue;
    value[valueLen] = '\0';
    if (_strnicmp(value, "COM", 3) != 0) continue;
    const int n = atoi(value + 3);
    if (n > 4) ports.push_back(n);
  }
  RegCloseKey(key);
  return ports;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<int> hostPorts = HostPorts();
  printf("running under %s\n", UnderWine() ? "Wine" : "Windows");
  struct Section {
    const char* name;
    std::function<void()> run;
  } sections[] = {
      {"closed port returns at once", ClosedPortReturnsAtOnce},
      {"handshake at 115200 and 460800", HandshakeAtBothSpeeds},
      {"open while open keeps the port", OpenWhileOpenKeepsThePort},
      {"second instance on the same port", SecondInstanceOnTheSamePort},
      {"each line is its own port", EachLineIsItsOwnPort},
      {"block write and read back", BlockWriteAndReadBack},
      {"settings left by another program", SettingsLeftByAnotherProgram},
      {"read returns at once", ReadReturnsAtOnce},
      {"write moves in step with the line", WriteMovesInStepWithTheLine},
      {"write that cannot drain", WriteThatCannotDrain},
      {"probe COM1 ... COM29", [&] { ProbeTheList(hostPorts); }},
      {"open failures keep their cause", [&] { OpenFailuresKeepTheirCause(hostPorts); }},
      {"vanished port does not hang", VanishedPortDoesNotHang},
  };
  int passed = 0, failed = 0;
  for (const Section& s : sections) {
    printf("%s\n", s.name);
    sectionFailures = 0;
    s.run();
    UartClose();
    if (sectionFailures == 0) {
      ++passed;
    } else {
      ++failed;
      printf("  FAILED\n");
    }
  }
  printf("%d check(s) failed, %d Wine limit(s) noted\n", failedChecks, wineLimits);
  printf("wine: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
