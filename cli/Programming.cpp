/*
 * Writes a configuration to a module and records audio files into it from the command line, then
 * reports each file and the overall outcome. RecordInto plans every file first and lets
 * PlanAcceptable refuse the job before any frame goes out. It then optionally writes the
 * configuration through SendConfiguration, runs a ContinuousRecording observed by a Reporter, and
 * optionally verifies by reading back. Each failing step ends with a PortOutcome code and a short
 * result text. Download and Configure connect a Module to one port and hand its link on, while the
 * settings helpers check command-line paths and turn a SettingsRequest into the SetInput that
 * BuildSetFrames encodes.
 */
#include "cli/Programming.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>

#include "app/ProfileFile.h"
#include "config/KeyTable.h"
#include "config/SetConfiguration.h"
#include "config/SettingsConfig.h"
#include "download/AudioFile.h"
#include "download/ContinuousRecording.h"
#include "download/RecordingPlan.h"
#include "download/SegmentIndex.h"
#include "download/Verify.h"

namespace qv::cli {

namespace {

// What a recording reports: one line per file saying whether it was stored, cut or not stored
// (the plan knows which before anything is sent), and a progress bar on a terminal.
class Reporter : public RecordingObserver {
 public:
  // The session is held so Progress can raise its StopFlag, and the plan is held by reference, so
  // the plan must outlive the reporter, as the local plan in RecordInto does. The clock starts
  // here, so the rate covers the whole recording rather than one file.
  Reporter(Session& session, const RecordingPlan& plan, const QString& prefix, bool bar)
      : session_(session), plan_(plan), prefix_(prefix), bar_(bar) {
    clock_.start();
  }

  // A start that arrives while a file is still current first closes that file's line, using the
  // last percent it reported.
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
    // Bytes of files already ended plus this file's stored share scaled by its percent: with
    // 1,000,000 B done and a 400,000 B file at 50 %, done is 1,200,000 B.
    const uint64_t done = doneBytes_ + Stored(File()) * percent / 100;
    const double seconds = clock_.elapsed() / 1000.0;
    // For the first 0.2 s the rate stays 0, so a tiny elapsed time cannot give a huge rate; the
    // estimate then shows "?".
    const double rate = seconds > 0.2 ? done / seconds : 0;
    // The remaining audio bytes are divided by the rate, and std::min keeps the unsigned
    // subtraction from wrapping if done passes audioBytes: with 2,000,000 B planned, 1,200,000 B
    // done and 100,000 B/s, the estimate is 8 s.
    const QString eta = rate > 0
                            ? Duration((plan_.audioBytes - std::min(done, plan_.audioBytes)) / rate)
                            : QStringLiteral("?");
    qv::cli::Progress(QStringLiteral("%1[%2/%3] %4  %5%  %6/s  %7 left")
                          .arg(prefix_)
                          .arg(current_ + 1)
                          .arg(plan_.files.size())
                          .arg(File().file.name)
                          .arg(percent, 3)
                          .arg(Bytes(static_cast<uint64_t>(rate)))
                          .arg(eta));
  }
  void LogLine(const QString& line) override {
    // The window's per-file line is for the window, and the memory's news is in each file's
    // own line; the rest (a module that did not confirm an erase ...) is news.
    if (line.startsWith(QStringLiteral("文件")) || line.startsWith(QLatin1String("Memory full")) ||
        line.startsWith(QLatin1String("Not stored")))
      Detail(prefix_ + line);
    else
      Note(prefix_ + line);
  }
  // Marks the current file so FileEnded neither prints a second line for it nor adds its bytes to
  // doneBytes_; the refusal line, with its reason, is printed at once.
  void Refused(const QString&, const QString&, const QString& reason) override {
    refusedCurrent_ = true;
    Note(prefix_ + FileLine(File(), reason));
  }
  // The recording is over; past the 255th file the rest were never started.
  void Finish(bool complete) {
    FileEnded();
    // Files with segment 0 were never sent, and they are listed only when the recording completed;
    // a recording that ended early leaves them unmentioned.
    if (!complete) return;
    for (const PlannedFile& f : plan_.files)
      if (f.segment == 0) Note(prefix_ + FileLine(f));
  }

 private:
  // Indexes the plan by current_, so it is meaningful only while a file is current (current_ is
  // not negative).
  const PlannedFile& File() const { return plan_.files[static_cast<size_t>(current_)]; }
  // Bytes the file takes in the module's memory; files without audio count 0 toward progress and
  // the done total.
  static uint64_t Stored(const PlannedFile& f) { return f.HasAudio() ? f.end - f.start : 0; }

  // Reports the current file once and then clears it, so FileStarting and Finish can both call it
  // without printing twice. Below 100 % the file is told as stopped partway, at 100 % with audio
  // it gets the time since its FileStarting, and otherwise it gets its plain plan line.
  void FileEnded() {
    if (current_ < 0) return;
    const PlannedFile& f = File();
    if (!refusedCurrent_) {
      if (percent_ < 100)
        Note(QStringLiteral("%1segment %2  %3  not complete: stopped at %4 %")
                 .arg(prefix_)
                 .arg(current_ + 1)
                 .arg(f.file.name)
                 .arg(percent_));
      else if (f.HasAudio())
        Note(prefix_ + FileLine(f) + QStringLiteral("  ") +
             Duration((clock_.elapsed() - fileStartMs_) / 1000.0));
      else
        Note(prefix_ + FileLine(f));
      // Only files that were not refused add to the done total, so the rate and progress reflect
      // bytes actually sent.
      doneBytes_ += Stored(f);
    }
    current_ = -1;
    refusedCurrent_ = false;
  }

  Session& session_;
  const RecordingPlan& plan_;
  QString prefix_;
  bool bar_;
  uint64_t doneBytes_ = 0;
  // -1 means no file is in progress; Progress draws nothing and FileEnded reports nothing while it
  // holds.
  int current_ = -1;
  uint32_t percent_ = 0;
  qint64 fileStartMs_ = 0;
  bool refusedCurrent_ = false;
  QElapsedTimer clock_;
  // Invalid until the first draw, so the first progress report always draws, and a report of 100 %
  // always draws regardless of the timer.
  QElapsedTimer redraw_;
};

// Lines get the port name in front only when the job spans several ports, so their outputs can be
// told apart; a single port gets an empty prefix.
QString Prefix(const DownloadJob& job, const QString& port) {
  return job.ports.size() > 1 ? port + QStringLiteral(": ") : QString();
}

// Builds the frames for the version the module reported, prints the build notes, and runs the set.
// It returns true only on Done; every other outcome fills o's code and result and prints an error.
bool SendConfiguration(Session& session, const SettingsRequest& settings, const QString& prefix,
                       PortOutcome* o) {
  QStringList notes;
  const SetFrames frames = BuildSetFrames(BuildSetInput(settings, session.DeviceVersion, &notes));
  for (const QString& n : notes + frames.notes) Note(prefix + n);
  const SetResult r = RunSet(session, frames);
  switch (r.outcome) {
    case SetResult::Outcome::Done:
      if (!r.eraseConfirmed)
        Note(prefix + QStringLiteral("the module did not confirm the erase of the configuration "
                                     "sector; every byte written reads back right"));
      Note(prefix + QStringLiteral("configuration written and read back"));
      return true;
    case SetResult::Outcome::Refused:
      o->code = kBadArguments;
      o->result = QStringLiteral("settings refused");
      break;
    case SetResult::Outcome::NotWritten:
      o->code = kPortError;
      o->result = QStringLiteral("port error");
      break;
    case SetResult::Outcome::NoAnswer:
      o->code = kNoModule;
      o->result = QStringLiteral("module stopped answering");
      break;
    case SetResult::Outcome::Mismatch:
      o->code = kVerifyMismatch;
      o->result = QStringLiteral("configuration mismatch");
      break;
  }
  // NoAnswer and Mismatch put "configuration not confirmed: " before the message, while Refused
  // and NotWritten print the message alone.
  const bool written =
      r.outcome == SetResult::Outcome::NoAnswer || r.outcome == SetResult::Outcome::Mismatch;
  Err(QStringLiteral("qv_cli: %1%2%3")
          .arg(prefix, written ? QStringLiteral("configuration not confirmed: ") : QString(),
               r.message));
  return false;
}

}  // namespace

// Existence is checked before CheckSettingsFiles so that a missing path gets "no such file". The
// order after that is file kind, settings content, the --set pairs, then the key file. The key
// path is read only when withKeys is set, so otherwise keyFile keeps whatever s already held.
bool ReadSettingsOptions(const QCommandLineParser& p, SettingsRequest* s, QString* why,
                         bool withKeys) {
  s->path = p.value(QStringLiteral("settings"));
  if (withKeys) s->keyFile = p.value(QStringLiteral("keys"));
  if (!s->path.isEmpty() && !QFileInfo::exists(s->path)) {
    *why = QStringLiteral("--settings %1: no such file").arg(s->path);
    return false;
  }
  if (!s->keyFile.isEmpty() && !QFileInfo::exists(s->keyFile)) {
    *why = QStringLiteral("--keys %1: no such file").arg(s->keyFile);
    return false;
  }
  // A FIFO or a device is never opened: reading one could block or never end.
  if (!CheckSettingsFiles(*s, why)) return false;
  if (!s->path.isEmpty() && !CheckSettingsFile(s->path, why)) return false;
  if (!ParseSetPairs(p.values(QStringLiteral("set")), &s->overrides, why)) return false;
  if (!s->keyFile.isEmpty() && !CheckKeyFile(s->keyFile, why)) return false;
  return true;
}

// Returns true with an empty model when --model is absent; otherwise CheckModel decides and fills
// model.
bool ReadModelOption(const QCommandLineParser& p, QString* model, QString* why) {
  model->clear();
  const QString given = p.value(QStringLiteral("model"));
  return given.isEmpty() || CheckModel(given, model, why);
}

QString NothingToRecord(const QStringList& paths) {
  return QStringLiteral("%1: no file to record; nothing was sent")
      .arg(paths.join(QStringLiteral(", ")));
}

// Values come from the settings file overlaid with the stored --set overrides, and a device-id
// override replaces idText after the controls are built. The keypad rows are padded or truncated
// to kKeypadGridRows before mapping. Keypad notes reach the caller only for a smart-keyboard
// trigger and a non-null notes, and keys are loaded only for a wireless setup that names a key
// file.
SetInput BuildSetInput(const SettingsRequest& settings, uint8_t deviceVersion, QStringList* notes) {
  const SettingsValues values(settings.path, settings.overrides.stored);
  SetInput in;
  in.controls = ControlsFromSettings(values, deviceVersion);
  if (!settings.overrides.deviceId.isEmpty()) in.controls.idText = settings.overrides.deviceId;
  std::vector<KeypadRow> rows = KeypadRowsFromSettings(values);
  rows.resize(kKeypadGridRows);
  const QStringList keypadNotes = BuildKeypadMap(rows, &in.keypad);
  if (notes && IsSmartKeyboard(in.controls.triggerText)) *notes << keypadNotes;
  if (in.controls.wireless && !settings.keyFile.isEmpty()) in.keys = LoadKeyFile(settings.keyFile);
  return in;
}

// Each non-empty path is checked, and the first problem stops the check. The problem text is
// fitted into the sentence by lowercasing its first character and dropping its last one; an empty
// problem means the path passed.
bool CheckSettingsFiles(const SettingsRequest& settings, QString* why) {
  const std::pair<const char*, QString> files[] = {{"settings file", settings.path},
                                                   {"key file", settings.keyFile}};
  for (const auto& [what, path] : files) {
    if (path.isEmpty()) continue;
    QString problem = NotARegularFile(path);
    if (problem.isEmpty()) continue;
    problem[0] = problem[0].toLower();
    problem.chop(1);
    *why = QStringLiteral("%1 %2: %3; nothing was read from it")
               .arg(QLatin1String(what), path, problem);
    return false;
  }
  return true;
}

// Builds the frames with a fixed device version and no notes, without a Session, so settings
// errors surface without a module; a non-empty frames.problem is the reason.
bool CheckSettings(const SettingsRequest& settings, QString* why) {
  if (!CheckSettingsFiles(settings, why)) return false;
  const SetFrames frames = BuildSetFrames(BuildSetInput(settings, 0x18, nullptr));
  if (frames.problem.isEmpty()) return true;
  *why = frames.problem;
  return false;
}

// The cases are tried in order: past the segment limit, refused (by the plan or by the given
// refusal), left out, cut, then stored. A refused file is therefore never told as cut.
QString FileLine(const PlannedFile& f, const QString& refusal) {
  const QString head = f.segment > 0
                           ? QStringLiteral("segment %1  %2  ").arg(f.segment).arg(f.file.name)
                           : f.file.name + QStringLiteral("  ");
  if (f.segment == 0)
    return head + QStringLiteral(
                      "not stored: past the %1th file (the module's index holds %1 "
                      "segments)")
                      .arg(kMaxSegments);
  if (!f.accepted || !refusal.isEmpty())
    return head + QStringLiteral(
                      "not stored: %1 (qv_cli convert turns it into a file the module "
                      "plays)")
                      .arg(refusal.isEmpty() ? f.reason : refusal);
  if (f.leftOut) return head + QStringLiteral("not stored: the memory is full");
  if (f.cut)
    return head + QStringLiteral("cut at %1 B of %2 B: the memory is full")
                      .arg(f.end - f.start)
                      .arg(f.dataHeld);
  return head + QStringLiteral("stored  %1").arg(Bytes(f.dataHeld));
}

// refused counts files given a segment but not accepted, and short_ counts files past the limit,
// cut or left out. The plan fails when it is non-empty and every file is refused, or when strict
// is set and either count is non-zero. For example, three files with one cut pass without
// --strict, but fail with --strict with "1 file(s)". An empty plan passes.
bool PlanAcceptable(const RecordingPlan& plan, bool strict, const QString& prefix) {
  int refused = 0, short_ = 0;
  for (const PlannedFile& f : plan.files) {
    if (f.segment > 0 && !f.accepted)
      ++refused;
    else if (f.segment == 0 || f.cut || f.leftOut)
      ++short_;
  }
  const bool everyRefused = !plan.files.empty() && refused == static_cast<int>(plan.files.size());
  if (!everyRefused && !(strict && refused + short_ > 0)) return true;
  for (const PlannedFile& f : plan.files)
    if (f.segment == 0 || !f.accepted || f.cut || f.leftOut) Err(prefix + FileLine(f));
  Err(QStringLiteral("qv_cli: %1%2; nothing was sent")
          .arg(prefix, everyRefused ? QStringLiteral("every file is refused")
                                    : QStringLiteral("--strict: %1 file(s) would not be stored "
                                                     "whole")
                                          .arg(refused + short_)));
  return false;
}

// Without -v at most ten mismatches are shown: with 25 there are ten lines, then "… 15 more; 25
// mismatches in all". Addresses are padded to six hex digits and bytes to two.
void PrintMismatches(const VerifyReport& report, const QString& prefix) {
  constexpr size_t kShown = 10;
  const size_t n = report.mismatches.size();
  const size_t shown = OutputLevel() == Verbosity::Verbose ? n : std::min(n, kShown);
  for (size_t i = 0; i < shown; ++i) {
    const VerifyMismatch& m = report.mismatches[i];
    Out(QStringLiteral("%1mismatch at 0x%2 (%3): 0x%4, should be 0x%5")
            .arg(prefix)
            .arg(m.address, 6, 16, QLatin1Char('0'))
            .arg(m.where)
            .arg(m.actual, 2, 16, QLatin1Char('0'))
            .arg(m.expected, 2, 16, QLatin1Char('0')));
  }
  if (shown < n)
    Out(QStringLiteral("%1… %2 more; %3 mismatches in all (-v shows every one)")
            .arg(prefix)
            .arg(n - shown)
            .arg(n));
}

// The steps run in a fixed order: plan and accept, configure, record, check the ending, optionally
// verify, then count what was not stored. The first failure returns with its code.
PortOutcome RecordInto(Session& session, const DownloadJob& job, const QString& prefix) {
  PortOutcome o;
  o.version = session.DeviceVersion;
  QElapsedTimer clock;
  clock.start();
  // Every file is opened and placed before the first frame: a folder the module would take
  // nothing from leaves what the module holds untouched.
  const RecordingPlan plan = PlanRecording(job.files, job.model, job.lowSpeed);
  if (!PlanAcceptable(plan, job.strict, prefix)) {
    o.code = kFilesRefused;
    o.result = QStringLiteral("nothing sent: files refused");
    return o;
  }
  for (const PlannedFile& f : plan.files)
    if (f.HasAudio())
      Detail(QStringLiteral("%1segment %2  %3  format %4  0x%5 … 0x%6")
                 .arg(prefix)
                 .arg(f.segment)
                 .arg(f.file.name)
                 .arg(f.formatCode)
                 .arg(f.start, 6, 16, QLatin1Char('0'))
                 .arg(f.end, 6, 16, QLatin1Char('0')));
  if (job.configure && !SendConfiguration(session, job.settings, prefix, &o)) {
    // In batch mode a module that does not hold its configuration is sought again and written
    // afresh, as one that did not confirm an erase.
    if (session.BatchState != 0 && (o.code == kNoModule || o.code == kVerifyMismatch)) {
      session.DevicePresent = 0;
      session.BatchState = 2;
    }
    return o;
  }

  RecordingRequest request;
  request.files = job.files;
  request.model = job.model;
  request.lowSpeed = job.lowSpeed;
  request.pace = false;  // nothing plays here
  // Batch: a module that does not confirm a sector erase in time is sought again. Otherwise
  // one lost reply is only told, and a module that stopped answering ends the recording.
  request.batch = job.batch;
  // The progress bar is drawn only for a single-port job; with several ports only the prefixed
  // per-file lines appear.
  Reporter reporter(session, plan, prefix, job.ports.size() <= 1);
  ContinuousRecording recording(session, reporter);
  const RecordingResult r = recording.Run(request);
  // Finish runs after Run so the last file's line is printed; never-started files are listed only
  // when the ending is Complete.
  reporter.Finish(r.ending == RecordingResult::Ending::Complete);
  o.bytes = r.audioBytes;
  o.files = r.segments;
  // The time is set here so that failure returns still carry the recording time; a success takes
  // it again after the verify step, so the verify time is included.
  o.seconds = clock.elapsed() / 1000.0;
  // Write failures are checked before the ending, and verifying happens only after a recording
  // that ended without a failure, a module stop, an unconfirmed erase or a stop.
  if (r.writeFailures > 0) {
    Err(QStringLiteral("qv_cli: %1recording not complete: %2").arg(prefix, r.firstWriteFailure));
    o.code = kPortError;
    o.result = QStringLiteral("port error");
    return o;
  }
  if (r.ending == RecordingResult::Ending::ModuleStopped) {
    Err(QStringLiteral("qv_cli: %1%2").arg(prefix, ModuleStoppedText(r.stoppedAt)));
    o.code = kNoModule;
    o.result = QStringLiteral("module stopped answering");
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
    SetFrames config;
    // The configuration frames are rebuilt from the same settings and version as those sent, so
    // the verify step also compares the configuration; without --configure none is passed.
    if (job.configure)
      config = BuildSetFrames(BuildSetInput(job.settings, session.DeviceVersion, nullptr));
    const VerifyReport report = VerifyModule(session, &plan, job.configure ? &config : nullptr, {},
                                             job.verifyScope, job.readDepth);
    PrintMismatches(report, prefix);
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
    Note(prefix + QStringLiteral("verified: %1 read back").arg(Bytes(report.bytesRead)));
  }
  o.seconds = clock.elapsed() / 1000.0;
  // Files refused, cut or left out by a full memory or past the 255th: not what was asked.
  const int notStored = r.refused + r.leftOut;
  if (notStored + r.cut > 0) {
    o.code = kFilesRefused;
    o.result = QStringLiteral("%1 of %2 stored").arg(r.segments - r.cut).arg(job.files.size());
    if (r.cut > 0) o.result += QStringLiteral("; %1 cut").arg(r.cut);
    if (notStored > 0) o.result += QStringLiteral("; %1 not stored").arg(notStored);
    return o;
  }
  o.code = kDone;
  o.result = QStringLiteral("done");
  return o;
}

// The connect code is passed through unchanged, while the result text is "no module" for kNoModule
// and "port error" for any other failure.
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

// Connects with both speed flags false and only writes the configuration; the time runs from after
// the connect, so it covers the write alone.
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
