#include "cli/Programming.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include "config/KeyTable.h"
#include "config/SetConfiguration.h"
#include "config/SettingsConfig.h"
#include "download/AudioFile.h"
#include "download/ContinuousRecording.h"
#include "download/RecordingPlan.h"
#include "download/Verify.h"

namespace qv::cli {

namespace {

// What a recording reports, as lines and a progress bar.
class Reporter : public RecordingObserver {
 public:
  Reporter(Session& session, const std::vector<RecordingFile>& files, const QString& prefix,
           bool bar)
      : session_(session), files_(files), prefix_(prefix), bar_(bar) {
    for (const RecordingFile& f : files) {
      std::optional<AudioFileInfo> info = OpenAudioFile(f.path, nullptr);
      sizes_.push_back(info ? info->dataSize : 0);
      total_ += sizes_.back();
    }
    clock_.start();
  }

  void FileStarting(int index) override {
    FileEnded();
    current_ = index;
    percent_ = 0;
    fileStartMs_ = clock_.elapsed();
  }
  void Progress(uint32_t percent) override {
    if (Interrupted()) session_.StopFlag = 1;  // as the STOP button
    percent_ = percent;
    // A terminal redrawn ten times a second is enough, and a slow one keeps up.
    if (!bar_ || current_ < 0 || (percent < 100 && redraw_.isValid() && redraw_.elapsed() < 100))
      return;
    redraw_.start();
    const uint64_t done = doneBytes_ + sizes_[static_cast<size_t>(current_)] * percent / 100;
    const double seconds = clock_.elapsed() / 1000.0;
    const double rate = seconds > 0.2 ? done / seconds : 0;
    const QString eta = rate > 0 ? Duration((total_ - done) / rate) : QStringLiteral("?");
    qv::cli::Progress(QStringLiteral("%1[%2/%3] %4  %5%  %6/s  %7 left")
                          .arg(prefix_)
                          .arg(current_ + 1)
                          .arg(files_.size())
                          .arg(files_[static_cast<size_t>(current_)].name)
                          .arg(percent, 3)
                          .arg(Bytes(static_cast<uint64_t>(rate)))
                          .arg(eta));
  }
  void LogLine(const QString& line) override {
    // The window's per-file line is for the window; the rest (memory full ...) is news.
    if (!line.startsWith(QStringLiteral("文件"))) Out(prefix_ + line);
  }
  void Refused(const QString&, const QString&, const QString& reason) override {
    ++refused_;
    refusedCurrent_ = true;
    Out(QStringLiteral("%1%2: not recorded: %3 (qv_cli convert turns it into a file the module "
                       "plays)")
            .arg(prefix_, files_[static_cast<size_t>(current_)].name, reason));
  }
  void Finish() { FileEnded(); }
  int refused() const { return refused_; }

 private:
  void FileEnded() {
    if (current_ < 0) return;
    const size_t i = static_cast<size_t>(current_);
    if (!refusedCurrent_ && (percent_ == 100 || sizes_[i] == 0)) {
      doneBytes_ += sizes_[i];
      Out(QStringLiteral("%1segment %2  %3  %4  %5")
              .arg(prefix_)
              .arg(current_ + 1)
              .arg(files_[i].name)
              .arg(Bytes(sizes_[i]))
              .arg(Duration((clock_.elapsed() - fileStartMs_) / 1000.0)));
    }
    current_ = -1;
    refusedCurrent_ = false;
  }

  Session& session_;
  const std::vector<RecordingFile>& files_;
  QString prefix_;
  bool bar_;
  std::vector<uint64_t> sizes_;
  uint64_t total_ = 0;
  uint64_t doneBytes_ = 0;
  int current_ = -1;
  uint32_t percent_ = 0;
  qint64 fileStartMs_ = 0;
  int refused_ = 0;
  bool refusedCurrent_ = false;
  QElapsedTimer clock_;
  QElapsedTimer redraw_;
};

QString Prefix(const DownloadJob& job, const QString& port) {
  return job.ports.size() > 1 ? port + QStringLiteral(": ") : QString();
}

bool SendConfiguration(Session& session, const SettingsRequest& settings, const QString& prefix,
                       PortOutcome* o) {
  QStringList notes;
  const SetFrames frames = BuildSetFrames(BuildSetInput(settings, session.DeviceVersion, &notes));
  for (const QString& n : notes + frames.notes) Out(prefix + n);
  const SetResult r = RunSet(session, frames);
  if (r.outcome == SetResult::Outcome::Done) {
    Out(prefix + QStringLiteral("configuration written"));
    return true;
  }
  Err(QStringLiteral("qv_cli: %1%2").arg(prefix, r.message));
  o->code = r.outcome == SetResult::Outcome::Refused ? kBadArguments : kPortError;
  o->result = r.outcome == SetResult::Outcome::Refused ? QStringLiteral("settings refused")
                                                       : QStringLiteral("port error");
  return false;
}

}  // namespace

SetInput BuildSetInput(const SettingsRequest& settings, uint8_t deviceVersion, QStringList* notes) {
  const SettingsValues values(settings.path, settings.overrides);
  SetInput in;
  in.controls = ControlsFromSettings(values, deviceVersion);
  std::vector<KeypadRow> rows = KeypadRowsFromSettings(values);
  rows.resize(kKeypadGridRows);
  const QStringList keypadNotes = BuildKeypadMap(rows, &in.keypad);
  if (notes && IsSmartKeyboard(in.controls.triggerText)) *notes << keypadNotes;
  if (in.controls.wireless && !settings.keyFile.isEmpty()) in.keys = LoadKeyFile(settings.keyFile);
  return in;
}

bool CheckSettings(const SettingsRequest& settings, QString* why) {
  const SetFrames frames = BuildSetFrames(BuildSetInput(settings, 0x18, nullptr));
  if (frames.problem.isEmpty()) return true;
  *why = frames.problem;
  return false;
}

PortOutcome RecordInto(Session& session, const DownloadJob& job, const QString& prefix) {
  PortOutcome o;
  o.version = session.DeviceVersion;
  QElapsedTimer clock;
  clock.start();
  if (job.configure && !SendConfiguration(session, job.settings, prefix, &o)) return o;

  RecordingRequest request;
  request.files = job.files;
  request.model = job.model;
  request.lowSpeed = job.lowSpeed;
  request.pace = false;  // nothing plays here
  // A module that does not confirm a sector erase in time has gone: stop, do not write on
  // into nothing as if all were well.
  request.batch = true;
  Reporter reporter(session, job.files, prefix, job.ports.size() <= 1);
  ContinuousRecording recording(session, reporter);
  const RecordingResult r = recording.Run(request);
  reporter.Finish();
  o.bytes = r.audioBytes;
  o.files = r.segments;
  o.seconds = clock.elapsed() / 1000.0;
  if (r.writeFailures > 0) {
    Err(QStringLiteral("qv_cli: %1recording not complete: %2").arg(prefix, r.firstWriteFailure));
    o.code = kPortError;
    o.result = QStringLiteral("port error");
    return o;
  }
  if (r.ending == RecordingResult::Ending::EraseNotConfirmed) {
    Err(QStringLiteral("qv_cli: %1the module stopped answering (a sector erase was not confirmed)")
            .arg(prefix));
    o.code = kNoModule;
    o.result = QStringLiteral("module stopped answering");
    return o;
  }
  if (r.ending == RecordingResult::Ending::Stopped) {
    Err(QStringLiteral("qv_cli: %1stopped; the unused segment numbers are marked empty")
            .arg(prefix));
    o.code = kStopped;
    o.result = QStringLiteral("stopped");
    return o;
  }
  if (job.verify) {
    const RecordingPlan plan = PlanRecording(job.files, job.model, job.lowSpeed);
    SetFrames config;
    if (job.configure)
      config = BuildSetFrames(BuildSetInput(job.settings, session.DeviceVersion, nullptr));
    const VerifyReport report = VerifyModule(session, &plan, job.configure ? &config : nullptr, {},
                                             job.verifyScope, job.readDepth);
    for (const VerifyMismatch& m : report.mismatches)
      Out(QStringLiteral("%1mismatch at 0x%2 (%3): 0x%4, should be 0x%5")
              .arg(prefix)
              .arg(m.address, 6, 16, QLatin1Char('0'))
              .arg(m.where)
              .arg(m.actual, 2, 16, QLatin1Char('0'))
              .arg(m.expected, 2, 16, QLatin1Char('0')));
    if (!report.problem.isEmpty()) {
      Err(QStringLiteral("qv_cli: %1verify incomplete: %2").arg(prefix, report.problem));
      o.code = kNoModule;
      o.result = QStringLiteral("verify incomplete");
      return o;
    }
    if (!report.mismatches.empty()) {
      o.code = kVerifyMismatch;
      o.result = QStringLiteral("verify mismatch");
      return o;
    }
    Out(prefix + QStringLiteral("verified: %1 read back").arg(Bytes(report.bytesRead)));
  }
  o.seconds = clock.elapsed() / 1000.0;
  if (r.refused > 0) {
    o.code = kFilesRefused;
    o.result = QStringLiteral("%1 file(s) refused").arg(r.refused);
    return o;
  }
  o.code = kDone;
  o.result = QStringLiteral("done");
  return o;
}

PortOutcome Download(const DownloadJob& job, const QString& port) {
  Module m;
  QString why;
  const int code = m.Connect(port, job.lowSpeed, job.highSpeed, &why);
  if (code != kDone) {
    Err(QStringLiteral("qv_cli: %1").arg(why));
    PortOutcome o;
    o.code = code;
    o.result = code == kNoModule ? QStringLiteral("no module") : QStringLiteral("port error");
    return o;
  }
  return RecordInto(m.Link(), job, Prefix(job, port));
}

PortOutcome Configure(const SettingsRequest& settings, const QString& port, const QString& prefix) {
  PortOutcome o;
  Module m;
  QString why;
  o.code = m.Connect(port, false, false, &why);
  if (o.code != kDone) {
    Err(QStringLiteral("qv_cli: %1").arg(why));
    o.result = o.code == kNoModule ? QStringLiteral("no module") : QStringLiteral("port error");
    return o;
  }
  QElapsedTimer clock;
  clock.start();
  o.version = m.Link().DeviceVersion;
  if (!SendConfiguration(m.Link(), settings, prefix, &o)) return o;
  o.seconds = clock.elapsed() / 1000.0;
  o.code = kDone;
  o.result = QStringLiteral("done");
  return o;
}

}  // namespace qv::cli
