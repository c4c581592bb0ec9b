// ports, estimate, convert, verify, batch.
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSerialPortInfo>
#include <QTimer>
#include <algorithm>

#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "cli/Programming.h"
#include "cli/ReadBack.h"
#include "config/SetConfiguration.h"
#include "convert/AudioConvert.h"
#include "download/BatchRecording.h"
#include "download/Estimate.h"
#include "download/RecordingPlan.h"
#include "download/Verify.h"

namespace qv::cli {

namespace {

// Maps UartProbeName's result to the status column of the ports listing. Any value other than the
// four known codes prints "cannot be probed".
QString ProbeText(uint8_t r) {
  switch (r) {
    case ProbeFree:
      return QStringLiteral("free");
    case ProbeInUse:
      return QStringLiteral("in use");
    case ProbeNoPermission:
      // On such systems serial devices belong to the dialout group, and a new group membership
      // takes effect only at the next login.
      return QStringLiteral("no permission (sudo usermod -aG dialout $USER, then log in again)");
    case ProbeAbsent:
      return QStringLiteral("absent");
    default:
      return QStringLiteral("cannot be probed");
  }
}

// One CSV line per module, appended and on the disk before the next module.
class BatchLog {
 public:
  // An empty path is not an error: file_ stays closed and every Add returns at once, so --log is
  // optional.
  bool Open(const QString& path, QString* why) {
    if (path.isEmpty()) return true;
    file_.setFileName(path);
    // Freshness is judged before opening, because opening for append creates a missing file. Only
    // a missing or empty file gets the header row, so appending to an existing log never repeats
    // it.
    const bool fresh = !file_.exists() || file_.size() == 0;
    if (!file_.open(QIODevice::Append | QIODevice::Text)) {
      *why = QStringLiteral("%1: %2").arg(path, file_.errorString());
      return false;
    }
    // The header names the seven columns in the order Add writes them.
    if (fresh) Write(QStringLiteral("time,port,firmware,files,bytes,seconds,result"));
    return true;
  }
  // The timestamp is local time in ISO form. Port and result go through Quote, the firmware
  // version prints as two hex digits after 0x, and seconds print with one decimal.
  void Add(const QString& port, const PortOutcome& o) {
    if (!file_.isOpen()) return;
    Write(QStringLiteral("%1,%2,0x%3,%4,%5,%6,%7")
              .arg(QDateTime::currentDateTime().toString(Qt::ISODate), Quote(port))
              .arg(o.version, 2, 16, QLatin1Char('0'))
              .arg(o.files)
              .arg(o.bytes)
              .arg(o.seconds, 0, 'f', 1)
              .arg(Quote(o.result)));
  }

 private:
  // Applies CSV quoting. A value holding a comma or a double quote is wrapped in quotes with each
  // quote doubled, so a"b,c becomes "a""b,c". Other values pass unchanged.
  static QString Quote(const QString& s) {
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"'))) return s;
    return QLatin1Char('"') + QString(s).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
  }
  // The mutex keeps lines from stations that share one log from interleaving. flush and then fsync
  // push each line to the disk before Write returns.
  void Write(const QString& line) {
    QMutexLocker lock(&mutex_);
    file_.write((line + QLatin1Char('\n')).toUtf8());
    file_.flush();
#ifndef _WIN32
    ::fsync(file_.handle());  // a station switched off keeps every line written so far
#endif
  }
  QFile file_;
  QMutex mutex_;
};

// One port's production loop: the batch machine ticked once a second until Ctrl-C.
class Station : public BatchObserver {
 public:
  // machine_ is built from module_.Link(). This only works because module_ is declared before
  // machine_ and so is constructed first; swapping those fields would hand the machine the session
  // of an unbuilt module. The seeking baud is 9600 with --low-speed and 115200 otherwise;
  // --high-speed is applied later, in BatchRecord.
  Station(const DownloadJob& job, const QString& port, BatchLog& log)
      : job_(job), port_(port), log_(log), machine_(module_.Link(), *this) {
    machine_.Baud = job.lowSpeed ? 9600 : 115200;
  }

  // Runs its own event loop, in which a one-second tick drives the batch machine and a 100 ms
  // watch ends the loop after Ctrl-C. Returns kStopped if any recording was cut short, otherwise
  // the worst failure counted in BatchRecord.
  int Run() {
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      // The timer is stopped while Tick runs, so a slow tick is never overlapped by the next one.
      // It is restarted afterwards, and only while no Ctrl-C has come.
      tick.stop();
      Session& s = module_.Link();
      // The next module is sought at the line's own speed: one switched to 460800 has gone.
      if (s.BatchState == 2 && s.IsOpen() && s.Baud() != machine_.Baud) {
        s.Close();
        if (!s.Open(port_, machine_.Baud)) s.BatchState = 1;
      }
      // After Ctrl-C the second argument is false and the tick is not restarted, so that call is
      // the machine's last.
      machine_.Tick(port_, !Interrupted());
      if (!Interrupted()) tick.start();
    });
    QTimer watch;
    QEventLoop loop;
    // The loop quits only once Ctrl-C has been seen and the tick timer is idle, so it never ends
    // with a tick still pending.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (Interrupted() && !tick.isActive()) loop.quit();
    });
    machine_.Start();
    tick.start();
    watch.start(100);
    loop.exec();
    return stoppedMidway_ ? kStopped : worst_;
  }

  // Repeated status texts are dropped, so the once-a-second tick prints a line only when the text
  // changes.
  void BatchStatus(const QString& text) override {
    if (text == last_) return;
    last_ = text;
    Note(QStringLiteral("%1: %2").arg(port_, text));
  }
  // With --high-speed the line is switched to 460800 first. If that switch fails, an outcome is
  // still built and logged, but nothing is recorded.
  void BatchRecord() override {
    PortOutcome o;
    QString why;
    o.code = job_.highSpeed ? GoHighSpeed(module_.Link(), port_, &why) : kDone;
    if (o.code == kDone) {
      o = RecordInto(module_.Link(), job_, port_ + QStringLiteral(": "));
    } else {
      Err(QStringLiteral("qv_cli: %1").arg(why));
      o.version = module_.Link().DeviceVersion;
      // GoHighSpeed's code picks the result text: kNoModule means no answer at the new rate, and
      // any other failure is reported as a port error.
      o.result = o.code == kNoModule ? QStringLiteral("no answer at 460800 baud")
                                     : QStringLiteral("port error");
    }
    // Every module gets a log line, failed ones included, before its summary line is printed.
    log_.Add(port_, o);
    Out(QStringLiteral("%1: module 0x%2 %3, %4 in %5")
            .arg(port_)
            .arg(o.version, 2, 16, QLatin1Char('0'))
            .arg(o.result, Bytes(o.bytes), Duration(o.seconds)));
    // One recording cut short by Ctrl-C makes Run return kStopped, whatever else happened.
    if (o.code == kStopped) stoppedMidway_ = true;
    // A module that stopped answering, or is sought again and written afresh, is not a
    // failure of the station.
    const bool again = module_.Link().BatchState == 2;
    // For example, kVerifyMismatch raises worst_ when the session's batch state is not 2
    // afterwards, and leaves worst_ alone when it is.
    if (o.code != kDone && o.code != kStopped && o.code != kNoModule && !again)
      worst_ = Worse(worst_, o.code);
  }

 private:
  // job_ is a reference, so the DownloadJob must outlive the station. CmdBatch's shared copy does.
  const DownloadJob& job_;
  QString port_;
  BatchLog& log_;
  Module module_;
  BatchRecording machine_;
  QString last_;
  bool stoppedMidway_ = false;
  int worst_ = kDone;
};

}  // namespace

// Lists every serial port, sorted by name, with its probe status and any USB details. No module is
// contacted.
int CmdPorts(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Lists the serial ports of this machine, whether each can be used, and for USB-serial\n"
      "adapters their USB vendor:product, serial number and description (to tell two alike\n"
      "apart). With exactly one adapter attached, the other commands take it without --port."));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
  std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
    return a.portName() < b.portName();
  });
  if (ports.isEmpty()) Out(QStringLiteral("no serial ports"));
  for (const QSerialPortInfo& info : ports) {
    QString about;
    // The USB ids print as four zero-padded hex digits each: vendor 0x1a2b with product 0x3c4d
    // gives "1a2b:3c4d".
    if (info.hasVendorIdentifier())
      about = QStringLiteral("%1:%2  ")
                  .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                  .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    about += info.description();
    if (!info.manufacturer().isEmpty()) about += QStringLiteral(", ") + info.manufacturer();
    if (!info.serialNumber().isEmpty()) about += QStringLiteral(", serial ") + info.serialNumber();
    // trimmed drops the padding left over when about is empty.
    Out(QStringLiteral("%1  %2  %3")
            .arg(info.portName(), -10)
            .arg(ProbeText(UartProbeName(info.portName().toLocal8Bit().constData())), -10)
            .arg(about)
            .trimmed());
  }
  return kDone;
}

// Plans the recording with the same PlanRecording call as download, using the given model and
// low-speed flag, and prints EstimateReport for the baud rate. No port is opened.
int CmdEstimate(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "How much of the model's memory a folder uses, which files would be refused, cut or left\n"
      "out, and how long its download takes at a baud rate, without a module."));
  p.addOption(Opt("baud",
                  "The line's baud rate (default 115200; 9600 low speed, 460800 high "
                  "speed).",
                  "baud"));
  p.addOption(Opt("model", "The module's model (HCX has twice the memory).", "model"));
  p.addOption(Opt("low-speed", "32-byte first blocks, as at low speed."));
  p.addPositionalArgument(QStringLiteral("FOLDER|FILE"), QStringLiteral("What would be recorded."),
                          QStringLiteral("FOLDER|FILE..."));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  if (p.positionalArguments().isEmpty())
    return BadArguments(p, QStringLiteral("no folder or file"));
  // ok starts true so that the default of 115200 passes the check below when --baud is absent.
  bool ok = true;
  const uint32_t baud =
      p.isSet(QStringLiteral("baud")) ? p.value(QStringLiteral("baud")).toUInt(&ok) : 115200;
  // A value that is not a number, or is below 300, is refused: both "fast" and "100" fail.
  if (!ok || baud < 300)
    return BadArguments(p, QStringLiteral("--baud: a baud rate such as 115200"));
  std::vector<RecordingFile> files;
  QString why, model;
  if (!CollectFiles(p.positionalArguments(), &files, &why)) return BadArguments(p, why);
  if (!ReadModelOption(p, &model, &why)) return Refuse(why);
  const RecordingPlan plan = PlanRecording(files, model, p.isSet(QStringLiteral("low-speed")));
  // The report is printed line by line, with blank lines dropped.
  for (const QString& line : EstimateReport(plan, baud).split(QLatin1Char('\n')))
    if (!line.isEmpty()) Out(line);
  return kDone;
}

// Converts each input into --to under a name chosen in advance, carrying on past files that fail.
// The exit code is kFilesRefused if any file failed, and kStopped if Ctrl-C came between files.
int CmdConvert(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Turns audio files (WAV of any rate, width and channels, FLAC, Ogg/Vorbis, MP3 where the\n"
      "system reads it) into mono WAV files the module plays. The names keep the order of the\n"
      "list (01_first.wav, 02_second.wav ...), which is the order of the segments; in a folder\n"
      "that holds numbered files already they go on from the highest number."));
  p.addOption(Opt("to", "The folder to write to (made if missing).", "dir"));
  p.addOption(Opt("format",
                  "0: 11025 Hz 8-bit, 1: 11025 Hz 16-bit, 2: 22050 Hz 16-bit "
                  "(default).",
                  "0|1|2"));
  p.addOption(Opt("normalize", "Make the loudest sample of each file peak at -1 dBFS."));
  p.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("Audio files."),
                          QStringLiteral("IN..."));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  const QString to = p.value(QStringLiteral("to"));
  if (to.isEmpty()) return BadArguments(p, QStringLiteral("--to is missing"));
  const QStringList in = p.positionalArguments();
  if (in.isEmpty()) return BadArguments(p, QStringLiteral("no file to convert"));
  ConvertOptions options;
  if (p.isSet(QStringLiteral("format"))) {
    bool ok = false;
    options.format = p.value(QStringLiteral("format")).toInt(&ok);
    if (!ok || options.format < 0 || options.format > 2)
      return BadArguments(p, QStringLiteral("--format: 0, 1 or 2 (there is no 4-bit output)"));
  }
  options.normalize = p.isSet(QStringLiteral("normalize"));
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(to)) return BadArguments(p, QStringLiteral("--to %1: cannot make it").arg(to));
  QStringList names;
  QString why;
  // All output names are worked out before any file is written, so a naming failure leaves nothing
  // converted.
  if (!ConvertedNames(in, to, &names, &why)) {
    Err(QStringLiteral("qv_cli: nothing converted: %1").arg(why));
    return kBadArguments;
  }
  int code = kDone;
  for (int i = 0; i < in.size(); ++i) {
    // Ctrl-C is checked only between files; files already converted stay in place.
    if (Interrupted()) return kStopped;
    const QString out = QDir(to).filePath(names[i]);
    const ConvertResult r = ConvertAudioFile(in[i], out, options);
    // A failing file marks the exit code, but the remaining files are still converted.
    if (!r.ok) {
      Err(QStringLiteral("qv_cli: %1").arg(r.error));
      code = kFilesRefused;
      continue;
    }
    Out(QStringLiteral("%1 -> %2  (%3)%4")
            .arg(in[i], r.outPath, Duration(r.inputSeconds),
                 r.clipped ? QStringLiteral(", clipped") : QString()));
  }
  return code;
}

// A folder, settings, or both must be given. From them the expected configuration frames and
// recording plan are built, and VerifyModule compares the module's read-back against whichever was
// asked for.
int CmdVerify(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Reads the module back and compares it with what a folder and settings must give: the\n"
      "configuration records and blocks (with --settings / --set), the whole segment index and a\n"
      "sample of every segment's audio (with a folder or files). Names every mismatch by "
      "address."));
  AddPortOption(p, false);
  p.addOption(Opt("model", "The module's model (HCX has twice the memory).", "model"));
  p.addOption(Opt("low-speed", "The folder was recorded at low speed (32-byte first blocks)."));
  p.addOption(Opt("settings", "A settings file with the window's keys.", "file"));
  p.addOption(Opt("set", "One key of the settings, KEY=VALUE.", "KEY=VALUE"));
  p.addOption(Opt("keys", "The key file written with the configuration.", "file"));
  p.addPositionalArgument(QStringLiteral("FOLDER|FILE"),
                          QStringLiteral("What the module should hold."),
                          QStringLiteral("[FOLDER|FILE...]"));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  SettingsRequest settings;
  QString why, model;
  if (!ReadSettingsOptions(p, &settings, &why, true)) return Refuse(why);
  if (!ReadModelOption(p, &model, &why)) return Refuse(why);
  // Either a settings file or a single --set pair counts as asking for the configuration check.
  const bool withConfig = !settings.path.isEmpty() || !settings.overrides.isEmpty();
  std::vector<RecordingFile> files;
  if (!CollectFiles(p.positionalArguments(), &files, &why)) return BadArguments(p, why);
  if (!withConfig && p.positionalArguments().isEmpty())
    return BadArguments(p,
                        QStringLiteral("nothing to compare with: give a folder and/or settings"));
  if (withConfig && !CheckSettings(settings, &why)) return Refuse(why);
  QStringList ports;
  if (!TakePorts(p, false, &ports, &why)) return BadArguments(p, why);
  Module m;
  // Connecting comes before the frames are built, because BuildSetInput takes the module's
  // firmware version.
  if (const int code = ConnectOrSay(m, ports.front()); code != kDone) return code;
  const RecordingPlan plan = PlanRecording(files, model, p.isSet(QStringLiteral("low-speed")));
  // The frames are built even without settings. Their problem field is only acted on, and the
  // frames only passed to VerifyModule, when settings were given.
  const SetFrames config = BuildSetFrames(BuildSetInput(settings, m.Link().DeviceVersion, nullptr));
  if (withConfig && !config.problem.isEmpty()) return Refuse(config.problem);
  const VerifyReport report =
      VerifyModule(m.Link(), p.positionalArguments().isEmpty() ? nullptr : &plan,
                   withConfig ? &config : nullptr);
  PrintMismatches(report, QString());
  // A read-back that fell short exits kNoModule, after printing whatever mismatches were found up
  // to that point.
  if (!report.problem.isEmpty()) {
    Err(QStringLiteral("qv_cli: verify incomplete: %1").arg(report.problem));
    return kNoModule;
  }
  Out(QStringLiteral("%1 bytes read back, %2 mismatch(es)")
          .arg(report.bytesRead)
          .arg(report.mismatches.size()));
  return report.mismatches.empty() ? kDone : kVerifyMismatch;
}

// Everything is validated once and the shared CSV log is opened. Then one Station runs per port
// until Ctrl-C, and the stations' exit codes are folded with Worse.
int CmdBatch(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "The production loop of the window's batch mode, on each port: wait for a module, write\n"
      "its configuration, record the folder, verify, log, wait for the next. Ctrl-C ends it.\n"
      "--log appends one CSV line per module (time, port, firmware, files, bytes, seconds,\n"
      "result), on the disk at once."));
  AddPortOption(p, true);
  p.addOption(Opt("model", "The modules' model (HCX has twice the memory).", "model"));
  p.addOption(Opt("settings", "A settings file with the window's keys.", "file"));
  p.addOption(Opt("set", "One key of the settings, KEY=VALUE.", "KEY=VALUE"));
  p.addOption(Opt("keys", "A key file for the wireless key table.", "file"));
  p.addOption(Opt("log", "The CSV file to append to.", "file.csv"));
  p.addOption(Opt("no-verify", "Do not read each module back."));
  p.addOption(Opt("strict",
                  "Start only when every file would be stored whole (none refused, cut or left "
                  "out)."));
  p.addOption(Opt("low-speed", "Seek and record at 9600 baud, with 32-byte first blocks."));
  p.addOption(Opt("high-speed",
                  "Switch each module and the line to 460800 baud once it answers; seek the "
                  "next module at 115200 again."));
  AddVerifyOption(p, "How each module is read back (the sample unless told):");
  AddReadDepthOption(p);
  p.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("What to record."),
                          QStringLiteral("FOLDER|FILE..."));
  if (!ParseOrExplain(p, WithVerifyValue(args))) return kBadArguments;
  DownloadJob job;
  if (p.positionalArguments().isEmpty()) return BadArguments(p, QStringLiteral("no folder"));
  QString why;
  // Here --verify only chooses the scope. job.verify is set from --no-verify further down, so
  // every module is read back unless --no-verify is given.
  if (!ReadVerifyOption(p, &job.verify, &job.verifyScope, &why)) return BadArguments(p, why);
  if (job.verify && p.isSet(QStringLiteral("no-verify")))
    return BadArguments(p, QStringLiteral("--verify and --no-verify exclude each other"));
  if (!ReadDepthOption(p, &job.readDepth, &why)) return BadArguments(p, why);
  if (!CollectFiles(p.positionalArguments(), &job.files, &why)) return BadArguments(p, why);
  if (job.files.empty()) return Refuse(NothingToRecord(p.positionalArguments()));
  if (!ReadModelOption(p, &job.model, &why)) return Refuse(why);
  if (!ReadSettingsOptions(p, &job.settings, &why, true)) return Refuse(why);
  // Settings are checked unconditionally here, unlike in download where only --configure requires
  // them, because job.configure is forced on below.
  if (!CheckSettings(job.settings, &why)) return Refuse(why);
  job.configure = true;
  job.batch = true;
  job.verify = !p.isSet(QStringLiteral("no-verify"));
  job.strict = p.isSet(QStringLiteral("strict"));
  job.lowSpeed = p.isSet(QStringLiteral("low-speed"));
  job.highSpeed = p.isSet(QStringLiteral("high-speed"));
  if (job.lowSpeed && job.highSpeed)
    return BadArguments(p, QStringLiteral("--low-speed and --high-speed exclude each other"));
  if (!TakePorts(p, true, &job.ports, &why)) return BadArguments(p, why);
  // The plan is checked with the final lowSpeed and strict values, and a refusal comes before the
  // log file is touched.
  if (!PlanAcceptable(PlanRecording(job.files, job.model, job.lowSpeed), job.strict, QString()))
    return kFilesRefused;
  BatchLog log;
  // The log is opened only after every other check, so a rejected command never creates a log file
  // or writes its header.
  if (!log.Open(p.value(QStringLiteral("log")), &why)) return BadArguments(p, why);
  // Every line with its port, also with one port: a station's log is read per port.
  DownloadJob shared = job;
  // Stations get a copy whose port list holds two empty entries, so its size is above one whatever
  // the real count. The real ports are still taken from job.ports below.
  shared.ports = QStringList{QString(), QString()};
  // Each Station lives only inside its port's call. The log and the shared job are used by all of
  // them.
  const std::vector<int> codes = RunPerPort(job.ports, [&](const QString& port) {
    Station station(shared, port, log);
    return station.Run();
  });
  int code = kDone;
  for (int c : codes) code = Worse(code, c);
  return code;
}

}  // namespace qv::cli
