#include "cli/CliCommon.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <cstdio>

#include "config/SettingsConfig.h"
#include "download/RegularFile.h"
#include "link/Connection.h"

namespace qv::cli {

namespace {

volatile sig_atomic_t interrupts = 0;
QString command = QStringLiteral("qv_cli");  // "qv_cli download": the usage line names it
QMutex outputLock;
bool progressShown = false;  // a progress line is on the terminal and must be ended first

extern "C" void OnInterrupt(int) {
  if (interrupts++ > 0) _exit(kStopped);  // a second Ctrl-C: now
}

void Write(FILE* f, const QString& line) {
  QMutexLocker lock(&outputLock);
  if (progressShown) {
    std::fputs("\r\033[K", stdout);
    progressShown = false;
  }
  std::fputs(line.toLocal8Bit().constData(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

int Worse(int a, int b) {
  if (a == kDone) return b;
  if (b == kDone) return a;
  return std::max(a, b);
}

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return interrupts > 0; }

void Out(const QString& line) { Write(stdout, line); }
void Err(const QString& line) { Write(stderr, line); }

bool OutIsTerminal() { return isatty(1) != 0; }

void Progress(const QString& line) {
  if (!OutIsTerminal()) return;
  QMutexLocker lock(&outputLock);
  std::fputs(("\r\033[K" + line).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  progressShown = true;
}

Module::Module()
    : session_(std::make_unique<Session>(port_, clock_)), poll_(std::make_unique<QTimer>()) {
  poll_->setInterval(100);
  QObject::connect(poll_.get(), &QTimer::timeout, session_.get(), [this] { session_->PollTick(); });
  poll_->start();
}

Module::~Module() {
  poll_->stop();
  port_.Close();
}

int Module::Connect(const QString& port, bool lowSpeed, bool highSpeed, QString* why,
                    uint32_t timeoutMs) {
  Session& s = *session_;
  // The window's connect, then the wait for the reply that the window leaves to its poll.
  ConnectObserver quiet;
  s.DevicePresent = 0;
  if (ConnectModule(s, ConnectRequest{port, lowSpeed ? 9600u : 115200u, false}, quiet) !=
      ConnectOutcome::Opened) {
    *why = s.LastOpenError();
    return kPortError;
  }
  auto answered = [&] { return s.WaitUntil([&] { return s.DevicePresent == 255; }, timeoutMs); };
  auto handshake = [&] {
    s.DevicePresent = 0;
    s.Send(BuildHandshake());
    return answered();
  };
  if (!answered()) {
    *why = QStringLiteral("no module answered on %1").arg(port);
    return kNoModule;
  }
  if (highSpeed) {
    if (!s.SwitchToHighSpeed(port)) {
      *why = s.LastOpenError();
      return kPortError;
    }
    if (!handshake()) {
      *why = QStringLiteral("the module did not answer at 460800 baud on %1").arg(port);
      return kNoModule;
    }
  }
  return kDone;
}

std::vector<int> RunPerPort(const QStringList& ports,
                            const std::function<int(const QString&)>& task) {
  std::vector<int> codes(static_cast<size_t>(ports.size()), kFailed);
  if (ports.size() == 1) {
    codes[0] = task(ports[0]);
    return codes;
  }
  std::vector<QThread*> threads;
  for (int i = 0; i < ports.size(); ++i) {
    const QString port = ports[i];
    int* code = &codes[static_cast<size_t>(i)];
    threads.push_back(QThread::create([port, code, &task] { *code = task(port); }));
    threads.back()->start();
  }
  for (QThread* t : threads) {
    t->wait();
    delete t;
  }
  return codes;
}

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

bool ParseSetPairs(const QStringList& pairs, QMap<QString, QString>* out, QString* why) {
  QStringList known = SettingsKeys();
  known << QStringLiteral("PARITY");
  for (const QString& pair : pairs) {
    const int eq = pair.indexOf(QLatin1Char('='));
    if (eq <= 0) {
      *why = QStringLiteral("--set %1: expected KEY=VALUE").arg(pair);
      return false;
    }
    const QString key = pair.left(eq).trimmed();
    bool found = false;
    for (const QString& k : known) found |= k.compare(key, Qt::CaseInsensitive) == 0;
    if (!found) {
      *why = QStringLiteral(
                 "--set %1: unknown key '%2' (the keys of the settings file, and "
                 "PARITY)")
                 .arg(pair, key);
      return false;
    }
    out->insert(key, pair.mid(eq + 1));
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
  parser.addOption(QCommandLineOption(
      QStringLiteral("port"),
      several ? QStringLiteral("Serial port of a module (ttyUSB0, /dev/ttyACM1, COM3); give it "
                               "once per module to program several in parallel.")
              : QStringLiteral("Serial port of the module (ttyUSB0, /dev/ttyACM1, COM3)."),
      QStringLiteral("port")));
}

// The parser's help, its usage line naming the subcommand rather than the program's path.
QString Help(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const QString usage = QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst();
  if (text.startsWith(usage)) text.replace(0, usage.size(), QStringLiteral("Usage: ") + command);
  return text;
}

bool ParseOrExplain(QCommandLineParser& parser, const QStringList& args) {
  command = args.value(0, command);
  parser.addHelpOption();
  if (!parser.parse(args)) {
    Err(QStringLiteral("qv_cli: %1").arg(parser.errorText()));
    Err(Help(parser).trimmed());
    return false;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(Help(parser).toLocal8Bit().constData(), stdout);
    std::exit(kDone);
  }
  return true;
}

int BadArguments(const QCommandLineParser& parser, const QString& why) {
  Err(QStringLiteral("qv_cli: %1").arg(why));
  Err(Help(parser).trimmed());
  return kBadArguments;
}

QString Bytes(uint64_t n) {
  if (n < 10 * 1024) return QStringLiteral("%1 B").arg(n);
  if (n < 10 * 1024 * 1024) return QStringLiteral("%1 KiB").arg(n / 1024.0, 0, 'f', 1);
  return QStringLiteral("%1 MiB").arg(n / (1024.0 * 1024.0), 0, 'f', 1);
}

QString Duration(double seconds) {
  const int s = static_cast<int>(seconds + 0.5);
  if (s < 60) return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace qv::cli
