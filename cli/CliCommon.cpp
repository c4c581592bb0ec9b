/*
 * Shared plumbing for the qv_cli subcommands: output, Ctrl-C, a polled module on a port, the
 * choice of ports and command-line parsing. Every printed line passes through Write under one
 * mutex, which either hands it to a test sink or prints it, first clearing a progress line that
 * Progress left open. The signal handler only counts signals; Interrupted, Write and Progress read
 * that count. Module owns a port, a clock, a Session on them and a 100 ms poll timer, and Connect
 * runs the window's connect and then waits for the handshake reply. ChoosePorts picks ports from
 * --port, then QV_REC_PORT, then a single adapter, comparing names by the device they resolve to.
 */
#include "cli/CliCommon.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QSerialPortInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "app/RegularFile.h"
#include "config/SettingsConfig.h"
#include "link/Connection.h"

namespace qv::cli {

namespace {

// A count rather than a flag, so the handler can tell a first signal from a second; volatile
// sig_atomic_t because the handler writes it while other code reads it.
volatile sig_atomic_t interrupts = 0;
// The terminal the Ctrl-C was typed on, which echoed "^C" where its cursor stood: -1 none.
int interruptTerminal = -1;
QString command = QStringLiteral("qv_cli");  // "qv_cli download": the usage line names it
QString helpEpilog;
QMutex outputLock;
bool progressShown = false;  // a progress line is on the terminal and must be ended first
// Atomic so that the threads of RunPerPort can read it through Note, Detail and Progress without
// taking outputLock.
std::atomic<Verbosity> level{Verbosity::Normal};
// When set, Write hands every line here instead of printing it; it is guarded by outputLock, as is
// progressShown.
std::function<void(bool, const QString&)> outputSink;

extern "C" void OnInterrupt(int) {
  // The first signal takes the count from 0 to 1 and falls through. Any later one ends the process
  // at once with kStopped through _exit, which may be called from a signal handler where exit may
  // not.
  if (interrupts++ > 0) _exit(kStopped);  // a second Ctrl-C: now
  // What follows starts a line of its own, not after the echoed "^C" or a progress bar.
  if (interruptTerminal >= 0) [[maybe_unused]]
    ssize_t n = ::write(interruptTerminal, "\n", 1);
}

void Write(FILE* f, const QString& line) {
  // The lock is held across the sink call and the print, so lines from several port threads come
  // out whole.
  QMutexLocker lock(&outputLock);
  if (outputSink) {
    outputSink(f == stderr, line);
    return;
  }
  if (progressShown) {
    // After a Ctrl-C the bar already ended with the line the handler wrote.
    if (interrupts == 0) std::fputs("\r\033[K", stdout);
    progressShown = false;
  }
  std::fputs(line.toLocal8Bit().constData(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// The device a port name reaches: the path the serial layer opens, links resolved.
QString DeviceOf(const QString& name) {
  char path[512];
  const char* p = UartDevicePath(name.toLocal8Bit().constData(), path, sizeof path);
  // When UartDevicePath gives nothing, the name itself is taken as the path.
  const QString device = p && *p ? QString::fromLocal8Bit(p) : name;
  const QString canonical = QFileInfo(device).canonicalFilePath();
  // canonicalFilePath is empty when the file does not exist, and then the unresolved path is
  // compared instead.
  return canonical.isEmpty() ? device : canonical;
}

}  // namespace

int Worse(int a, int b) {
  // kDone is neutral, so any failure wins over it: Worse(kDone, kNoModule) is 4. Between two
  // failures the higher code wins: Worse(kPortError, kVerifyMismatch) is 6.
  if (a == kDone) return b;
  if (b == kDone) return a;
  return std::max(a, b);
}

void InstallInterruptHandler() {
  // The handler's newline goes to standard error if it is a terminal, else to standard output if
  // that is one, else nowhere.
  interruptTerminal = isatty(2) ? 2 : isatty(1) ? 1 : -1;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return interrupts > 0; }

void Out(const QString& line) { Write(stdout, line); }
void Err(const QString& line) { Write(stderr, line); }

Verbosity OutputLevel() { return level; }
void SetOutputLevel(Verbosity l) { level = l; }
void Note(const QString& line) {
  if (level != Verbosity::Quiet) Out(line);
}
void Detail(const QString& line) {
  if (level == Verbosity::Verbose) Out(line);
}
void SetOutputSink(const std::function<void(bool, const QString&)>& sink) {
  QMutexLocker lock(&outputLock);
  outputSink = sink;
}

bool OutIsTerminal() { return isatty(1) != 0; }

void Progress(const QString& line) {
  // Nothing is drawn when piped, under -q, or after Ctrl-C, so no bar is redrawn after the newline
  // the handler wrote.
  if (!OutIsTerminal() || level == Verbosity::Quiet || Interrupted()) return;
  QMutexLocker lock(&outputLock);
  std::fputs(("\r\033[K" + line).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  // The line is left without a newline; this marks it so the next Write clears it first.
  progressShown = true;
}

Module::Module()
    : session_(std::make_unique<Session>(port_, clock_)), poll_(std::make_unique<QTimer>()) {
  poll_->setInterval(100);
  // session_ is the connection's context object, so the lambda runs in the session's thread and
  // the connection goes away with the session.
  QObject::connect(poll_.get(), &QTimer::timeout, session_.get(), [this] { session_->PollTick(); });
  poll_->start();
}

Module::~Module() {
  // The timer is stopped before the port closes, so no further PollTick is started on a closed
  // port.
  poll_->stop();
  port_.Close();
}

int Module::Connect(const QString& port, bool lowSpeed, bool highSpeed, QString* why,
                    uint32_t timeoutMs) {
  Session& s = *session_;
  // The window's connect, then the wait for the reply that the window leaves to its poll.
  ConnectObserver quiet;
  // Reset so that only a reply arriving after this connect meets the wait below, which looks for
  // 255.
  s.DevicePresent = 0;
  if (ConnectModule(s, ConnectRequest{port, lowSpeed ? 9600u : 115200u, false}, quiet) !=
      ConnectOutcome::Opened) {
    *why = s.LastOpenError();
    return kPortError;
  }
  // A WaitUntil that returns false means the timeout ran out with no reply: kNoModule.
  if (!s.WaitUntil([&] { return s.DevicePresent == 255; }, timeoutMs)) {
    *why = QStringLiteral("no module answered on %1").arg(port);
    return kNoModule;
  }
  Detail(QStringLiteral("%1: module answered, firmware 0x%2, %3 baud")
             .arg(port)
             .arg(s.DeviceVersion, 2, 16, QLatin1Char('0'))
             .arg(s.Baud()));
  // The switch to high speed is only tried once the module has answered at the base rate.
  return highSpeed ? GoHighSpeed(s, port, why) : kDone;
}

int GoHighSpeed(Session& s, const QString& port, QString* why) {
  if (!s.SwitchToHighSpeed(port)) {
    *why = s.LastOpenError();
    return kPortError;
  }
  // The same reset and wait as in Connect, now at the new rate and with a fixed 2000 ms.
  s.DevicePresent = 0;
  s.Send(BuildHandshake());
  if (!s.WaitUntil([&] { return s.DevicePresent == 255; }, 2000)) {
    *why = QStringLiteral("the module did not answer at 460800 baud on %1").arg(port);
    return kNoModule;
  }
  return kDone;
}

std::vector<int> RunPerPort(const QStringList& ports,
                            const std::function<int(const QString&)>& task) {
  // Sized once and never resized, so the pointers handed to the threads stay valid until every
  // thread has been joined.
  std::vector<int> codes(static_cast<size_t>(ports.size()), kFailed);
  // A single port runs in the calling thread, with no extra thread.
  if (ports.size() == 1) {
    codes[0] = task(ports[0]);
    return codes;
  }
  std::vector<QThread*> threads;
  for (int i = 0; i < ports.size(); ++i) {
    const QString port = ports[i];
    int* code = &codes[static_cast<size_t>(i)];
    // task is captured by reference, which holds because every thread is joined below before the
    // function returns.
    threads.push_back(QThread::create([port, code, &task] { *code = task(port); }));
    threads.back()->start();
  }
  for (QThread* t : threads) {
    // Every thread is waited for before the codes are read and returned.
    t->wait();
    delete t;
  }
  return codes;
}

// Files are appended to *files. When a later path fails, the entries already added stay in it.
bool CollectFiles(const QStringList& paths, std::vector<RecordingFile>* files, QString* why) {
  for (const QString& path : paths) {
    const QFileInfo info(path);
    QString kind;
    if (info.isDir()) {
      const QDir dir(path);
      for (const QString& name :
           dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        // A link to a FIFO or a device is listed as a file; opening it would wait for ever.
        if (IsRegularFile(dir.absoluteFilePath(name), &kind))
          files->push_back(RecordingFile{dir.absoluteFilePath(name), name, 0});
        else
          Err(QStringLiteral("qv_cli: %1: %2, skipped").arg(dir.filePath(name), kind));
      }
    } else if (IsRegularFile(path, &kind)) {
      files->push_back(RecordingFile{info.absoluteFilePath(), info.fileName(), 0});
    } else if (info.exists()) {
      *why = QStringLiteral("%1: %2").arg(path, kind);
      return false;
    } else {
      *why = QStringLiteral("%1: no such file or folder").arg(path);
      return false;
    }
  }
  return true;
}

QCommandLineOption Opt(const char* name, const char* help, const char* value) {
  return value ? QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(help),
                                    QString::fromLatin1(value))
               : QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(help));
}

int ConnectOrSay(Module& module, const QString& port) {
  QString why;
  const int code = module.Connect(port, false, false, &why);
  if (code != kDone) Err(QStringLiteral("qv_cli: %1").arg(why));
  return code;
}

void AddPortOption(QCommandLineParser& parser, bool several) {
  const QString where =
      QStringLiteral(" Without it: $QV_REC_PORT, else the one USB-serial adapter attached.");
  parser.addOption(QCommandLineOption(
      {QStringLiteral("p"), QStringLiteral("port")},
      (several ? QStringLiteral("Serial port of a module (ttyUSB0, /dev/ttyACM1, COM3); give it "
                                "once per module to program several in parallel.")
               : QStringLiteral("Serial port of the module (ttyUSB0, /dev/ttyACM1, COM3).")) +
          where,
      QStringLiteral("port")));
}

std::vector<Adapter> UsbAdapters() {
  std::vector<Adapter> adapters;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (!info.hasVendorIdentifier()) continue;
    adapters.push_back({info.portName(), info.vendorIdentifier(), info.productIdentifier(),
                        info.serialNumber(), info.description(), info.manufacturer()});
  }
  // Sorted by port name, so the note and the error listing name adapters in a stable order.
  std::sort(adapters.begin(), adapters.end(),
            [](const Adapter& a, const Adapter& b) { return a.name < b.name; });
  return adapters;
}

QString AdapterText(const Adapter& a) {
  // Hexadecimal, zero-padded to four digits: a vendor of 0x403 prints as 0403.
  QString about = QStringLiteral("%1:%2")
                      .arg(a.vendor, 4, 16, QLatin1Char('0'))
                      .arg(a.product, 4, 16, QLatin1Char('0'));
  if (!a.description.isEmpty()) about += QLatin1Char(' ') + a.description;
  if (!a.serial.isEmpty()) about += QStringLiteral(", serial ") + a.serial;
  return QStringLiteral("%1 (%2)").arg(a.name, about);
}

bool SamePort(const QString& a, const QString& b) { return DeviceOf(a) == DeviceOf(b); }

bool ChoosePorts(const QStringList& given, const QString& env, const std::vector<Adapter>& adapters,
                 bool several, QStringList* ports, QString* note, QString* why) {
  ports->clear();
  if (!given.isEmpty()) {
    for (const QString& p : given) {
      if (p.trimmed().isEmpty()) {
        *why = QStringLiteral("--port: an empty name");
        ports->clear();
        return false;
      }
      // Each name is checked against those already kept. The message says "given twice" for
      // identical strings and "the same port" for different names that reach one device.
      for (const QString& q : *ports)
        if (SamePort(p, q)) {
          *why = p == q ? QStringLiteral("--port %1 is given twice").arg(p)
                        : QStringLiteral("--port %1 and --port %2 are the same port").arg(q, p);
          // Every refusal clears *ports, so a caller never sees a partial list.
          ports->clear();
          return false;
        }
      ports->append(p);
    }
    if (!several && ports->size() > 1) {
      *why = QStringLiteral("--port is given %1 times; this command works on one module")
                 .arg(ports->size());
      ports->clear();
      return false;
    }
    return true;
  }
  if (!env.trimmed().isEmpty()) {
    // The variable is trimmed here as well as in the test above.
    ports->append(env.trimmed());
    *note = QStringLiteral("using %1 (from QV_REC_PORT)").arg(env.trimmed());
    return true;
  }
  // Exactly one adapter is taken silently; zero or several fail, and several are all listed in
  // *why.
  if (adapters.size() == 1) {
    ports->append(adapters.front().name);
    *note = QStringLiteral("using %1, the one USB-serial adapter attached")
                .arg(AdapterText(adapters.front()));
    return true;
  }
  if (adapters.empty()) {
    *why = QStringLiteral("--port is missing (and no USB-serial adapter is attached)");
  } else {
    QStringList names;
    for (const Adapter& a : adapters) names << AdapterText(a);
    *why = QStringLiteral("--port is missing: %1 USB-serial adapters are attached, name one: %2")
               .arg(adapters.size())
               .arg(names.join(QStringLiteral(", ")));
  }
  return false;
}

bool TakePorts(const QCommandLineParser& parser, bool several, QStringList* ports, QString* why) {
  const QStringList given = parser.values(QStringLiteral("port"));
  QString note;
  const QString env = qEnvironmentVariable("QV_REC_PORT");
  // The adapters are only looked for when they decide.
  const std::vector<Adapter> adapters =
      given.isEmpty() && env.trimmed().isEmpty() ? UsbAdapters() : std::vector<Adapter>{};
  if (!ChoosePorts(given, env, adapters, several, ports, &note, why)) return false;
  // The note goes to standard error, so standard output carries results only; -q drops it.
  if (!note.isEmpty() && OutputLevel() != Verbosity::Quiet) Err(QStringLiteral("qv_cli: ") + note);
  return true;
}

void SetHelpEpilog(const QString& text) { helpEpilog = text; }

// The parser's help, its usage line naming the subcommand rather than the program's path.
QString Help(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  // The first argument is the program as it was run; only a help text that begins with exactly
  // that usage has it replaced by the subcommand's name.
  const QString usage = QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst();
  if (text.startsWith(usage)) text.replace(0, usage.size(), QStringLiteral("Usage: ") + command);
  return text + helpEpilog;
}

bool ParseOrExplain(QCommandLineParser& parser, const QStringList& args) {
  // value(0, command) keeps the previous name when args is empty.
  command = args.value(0, command);
  // Qt's own help option would offer --help-all, which has nothing more to tell here.
  parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("This help.")));
  parser.addOption(QCommandLineOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                      QStringLiteral("Only results and errors.")));
  parser.addOption(QCommandLineOption(
      {QStringLiteral("v"), QStringLiteral("verbose")},
      QStringLiteral("Details too: each file's place in the memory, the link's own reports.")));
  if (!parser.parse(args)) {
    Err(QStringLiteral("qv_cli: %1").arg(parser.errorText()));
    Err(Help(parser).trimmed());
    return false;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(Help(parser).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    // exit ends the process here, so a caller only gets control back for a parse without --help.
    std::exit(kDone);
  }
  if (parser.isSet(QStringLiteral("quiet")) && parser.isSet(QStringLiteral("verbose"))) {
    Err(QStringLiteral("qv_cli: --quiet and --verbose exclude each other"));
    return false;
  }
  if (parser.isSet(QStringLiteral("quiet"))) SetOutputLevel(Verbosity::Quiet);
  if (parser.isSet(QStringLiteral("verbose"))) {
    SetOutputLevel(Verbosity::Verbose);
    // Enables the warning messages of the qv.link logging category, the link's own reports.
    QLoggingCategory::setFilterRules(QStringLiteral("qv.link.warning=true"));
  }
  return true;
}

int BadArguments(const QCommandLineParser& parser, const QString& why) {
  Err(QStringLiteral("qv_cli: %1").arg(why));
  Err(Help(parser).trimmed());
  return kBadArguments;
}

int Refuse(const QString& why) {
  Err(QStringLiteral("qv_cli: %1").arg(why));
  return kBadArguments;
}

QString Bytes(uint64_t n) {
  // 10239 prints "10239 B", 10240 prints "10.0 KiB", and 10485760 prints "10.0 MiB".
  if (n < 10 * 1024) return QStringLiteral("%1 B").arg(n);
  if (n < 10 * 1024 * 1024) return QStringLiteral("%1 KiB").arg(n / 1024.0, 0, 'f', 1);
  return QStringLiteral("%1 MiB").arg(n / (1024.0 * 1024.0), 0, 'f', 1);
}

QString Duration(double seconds) {
  // s is rounded to the nearest second: 59.4 gives "59.4 s", 59.6 gives s = 60 and so "1:00", and
  // 125.2 gives "2:05".
  const int s = static_cast<int>(seconds + 0.5);
  if (s < 60) return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace qv::cli
