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

QString ProbeText(uint8_t r) {
  switch (r) {
    case ProbeFree:
      return QStringLiteral("free");
    case ProbeInUse:
      return QStringLiteral("in use");
    case ProbeNoPermission:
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
  bool Open(const QString& path, QString* why) {
    if (path.isEmpty()) return true;
    file_.setFileName(path);
    const bool fresh = !file_.exists() || file_.size() == 0;
    if (!file_.open(QIODevice::Append | QIODevice::Text)) {
      *why = QStringLiteral("%1: %2").arg(path, file_.errorString());
      return false;
    }
    if (fresh) Write(QStringLiteral("time,port,firmware,files,bytes,seconds,result"));
    return true;
  }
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
  static QString Quote(const QString& s) {
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"'))) return s;
    return QLatin1Char('"') + QString(s).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
  }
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
  Station(const DownloadJob& job, const QString& port, BatchLog& log)
      : job_(job), port_(port), log_(log), machine_(module_.Link(), *this) {}

  int Run() {
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      tick.stop();
      machine_.Tick(port_, !Interrupted());
      if (!Interrupted()) tick.start();
    });
    QTimer watch;
    QEventLoop loop;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (Interrupted() && !tick.isActive()) loop.quit();
    });
    machine_.Start();
    tick.start();
    watch.start(100);
    loop.exec();
    return stoppedMidway_ ? kStopped : worst_;
  }

  void BatchStatus(const QString& text) override {
    if (text == last_) return;
    last_ = text;
    Out(QStringLiteral("%1: %2").arg(port_, text));
  }
  void BatchRecord() override {
    const PortOutcome o = RecordInto(module_.Link(), job_, port_ + QStringLiteral(": "));
    log_.Add(port_, o);
    Out(QStringLiteral("%1: module 0x%2 %3, %4 in %5")
            .arg(port_)
            .arg(o.version, 2, 16, QLatin1Char('0'))
            .arg(o.result, Bytes(o.bytes), Duration(o.seconds)));
    if (o.code == kStopped) stoppedMidway_ = true;
    // A module that stopped answering is sought again and written afresh: not a failure of
    // the station.
    if (o.code != kDone && o.code != kStopped && o.code != kNoModule)
      worst_ = Worse(worst_, o.code);
  }

 private:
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

int CmdPorts(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(
      QStringLiteral("Lists the serial ports of this machine and whether each can be used."));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
  std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
    return a.portName() < b.portName();
  });
  if (ports.isEmpty()) Out(QStringLiteral("no serial ports"));
  for (const QSerialPortInfo& info : ports) {
    QString about = info.description();
    if (!info.manufacturer().isEmpty()) about += QStringLiteral(", ") + info.manufacturer();
    if (!info.serialNumber().isEmpty()) about += QStringLiteral(", serial ") + info.serialNumber();
    Out(QStringLiteral("%1  %2  %3")
            .arg(info.portName(), -10)
            .arg(ProbeText(UartProbeName(info.portName().toLocal8Bit().constData())), -10)
            .arg(about));
  }
  return kDone;
}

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
  bool ok = true;
  const uint32_t baud =
      p.isSet(QStringLiteral("baud")) ? p.value(QStringLiteral("baud")).toUInt(&ok) : 115200;
  if (!ok || baud < 300)
    return BadArguments(p, QStringLiteral("--baud: a baud rate such as 115200"));
  std::vector<RecordingFile> files;
  QString why;
  if (!CollectFiles(p.positionalArguments(), &files, &why)) return BadArguments(p, why);
  const RecordingPlan plan =
      PlanRecording(files, p.value(QStringLiteral("model")), p.isSet(QStringLiteral("low-speed")));
  for (const QString& line : EstimateReport(plan, baud).split(QLatin1Char('\n')))
    if (!line.isEmpty()) Out(line);
  return kDone;
}

int CmdConvert(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Turns audio files (WAV of any rate, width and channels, FLAC, Ogg/Vorbis, MP3 where the\n"
      "system reads it) into mono WAV files the module plays. The names keep the order of the\n"
      "list (01_first.wav, 02_second.wav ...), which is the order of the segments."));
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
  if (!QDir().mkpath(to)) return BadArguments(p, QStringLiteral("--to %1: cannot make it").arg(to));
  int code = kDone;
  for (int i = 0; i < in.size(); ++i) {
    if (Interrupted()) return kStopped;
    const QString out = QDir(to).filePath(ConvertedName(in[i], i + 1, static_cast<int>(in.size())));
    const ConvertResult r = ConvertAudioFile(in[i], out, options);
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
  const QString port = p.value(QStringLiteral("port"));
  if (port.isEmpty()) return BadArguments(p, QStringLiteral("--port is missing"));
  SettingsRequest settings;
  settings.path = p.value(QStringLiteral("settings"));
  settings.keyFile = p.value(QStringLiteral("keys"));
  QString why;
  if (!ParseSetPairs(p.values(QStringLiteral("set")), &settings.overrides, &why))
    return BadArguments(p, why);
  const bool withConfig = !settings.path.isEmpty() || !settings.overrides.isEmpty();
  std::vector<RecordingFile> files;
  if (!CollectFiles(p.positionalArguments(), &files, &why)) return BadArguments(p, why);
  if (!withConfig && p.positionalArguments().isEmpty())
    return BadArguments(p,
                        QStringLiteral("nothing to compare with: give a folder and/or settings"));
  Module m;
  if (const int code = ConnectOrSay(m, port); code != kDone) return code;
  const RecordingPlan plan =
      PlanRecording(files, p.value(QStringLiteral("model")), p.isSet(QStringLiteral("low-speed")));
  const SetFrames config = BuildSetFrames(BuildSetInput(settings, m.Link().DeviceVersion, nullptr));
  if (withConfig && !config.problem.isEmpty()) return BadArguments(p, config.problem);
  const VerifyReport report =
      VerifyModule(m.Link(), p.positionalArguments().isEmpty() ? nullptr : &plan,
                   withConfig ? &config : nullptr);
  for (const VerifyMismatch& mm : report.mismatches)
    Out(QStringLiteral("mismatch at 0x%1 (%2): 0x%3, should be 0x%4")
            .arg(mm.address, 6, 16, QLatin1Char('0'))
            .arg(mm.where)
            .arg(mm.actual, 2, 16, QLatin1Char('0'))
            .arg(mm.expected, 2, 16, QLatin1Char('0')));
  if (!report.problem.isEmpty()) {
    Err(QStringLiteral("qv_cli: verify incomplete: %1").arg(report.problem));
    return kNoModule;
  }
  Out(QStringLiteral("%1 bytes read back, %2 mismatch(es)")
          .arg(report.bytesRead)
          .arg(report.mismatches.size()));
  return report.mismatches.empty() ? kDone : kVerifyMismatch;
}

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
  AddVerifyOption(p, "How each module is read back (the sample unless told):");
  AddReadDepthOption(p);
  p.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("What to record."),
                          QStringLiteral("FOLDER|FILE..."));
  if (!ParseOrExplain(p, WithVerifyValue(args))) return kBadArguments;
  DownloadJob job;
  job.ports = p.values(QStringLiteral("port"));
  if (job.ports.isEmpty()) return BadArguments(p, QStringLiteral("--port is missing"));
  if (p.positionalArguments().isEmpty()) return BadArguments(p, QStringLiteral("no folder"));
  QString why;
  if (!ReadVerifyOption(p, &job.verify, &job.verifyScope, &why)) return BadArguments(p, why);
  if (job.verify && p.isSet(QStringLiteral("no-verify")))
    return BadArguments(p, QStringLiteral("--verify and --no-verify exclude each other"));
  if (!ReadDepthOption(p, &job.readDepth, &why)) return BadArguments(p, why);
  if (!CollectFiles(p.positionalArguments(), &job.files, &why)) return BadArguments(p, why);
  job.model = p.value(QStringLiteral("model"));
  job.settings.path = p.value(QStringLiteral("settings"));
  job.settings.keyFile = p.value(QStringLiteral("keys"));
  if (!job.settings.path.isEmpty() && !QFileInfo::exists(job.settings.path))
    return BadArguments(p, QStringLiteral("--settings %1: no such file").arg(job.settings.path));
  if (!ParseSetPairs(p.values(QStringLiteral("set")), &job.settings.overrides, &why))
    return BadArguments(p, why);
  if (!CheckSettings(job.settings, &why)) return BadArguments(p, why);
  job.configure = true;
  job.verify = !p.isSet(QStringLiteral("no-verify"));
  BatchLog log;
  if (!log.Open(p.value(QStringLiteral("log")), &why)) return BadArguments(p, why);
  // Every line with its port, also with one port: a station's log is read per port.
  DownloadJob shared = job;
  shared.ports = QStringList{QString(), QString()};
  const std::vector<int> codes = RunPerPort(job.ports, [&](const QString& port) {
    Station station(shared, port, log);
    return station.Run();
  });
  int code = kDone;
  for (int c : codes) code = Worse(code, c);
  return code;
}

}  // namespace qv::cli
