// The work qv_cli does on one module: configure it, record into it, verify it. The download,
// set and batch subcommands run these on each port.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/SetValues.h"
#include "config/ConfigRecord.h"
#include "download/RecordingPlan.h"
#include "download/Verify.h"
#include "link/MemoryRead.h"

namespace qv::cli {

// Where the configuration comes from.
struct SettingsRequest {
  QString path;            // a settings file with the window's keys; may be empty
  SetOverrides overrides;  // --set KEY=VALUE, checked
  QString keyFile;         // the wireless key table, written while wireless=1
};

// --settings and --set (and --keys where the command has it) into a request, each checked: a
// settings file with nothing of the window's in it, a value a key does not take, a key file
// without an entry. False with the reason.
bool ReadSettingsOptions(const QCommandLineParser& p, SettingsRequest* s, QString* why,
                         bool withKeys = false);
// --model, one of the device list's models; empty when not given.
bool ReadModelOption(const QCommandLineParser& p, QString* model, QString* why);
// Why a folder with no files is not recorded.
QString NothingToRecord(const QStringList& paths);

// What Set sends for a module of this firmware version; notes on things left out.
SetInput BuildSetInput(const SettingsRequest& settings, uint8_t deviceVersion, QStringList* notes);
// Whether the settings can be sent at all (the files, the device ID, the key cells ...); why not.
bool CheckSettings(const SettingsRequest& settings, QString* why);
// Whether the settings file and the key file, where given, are regular files (a FIFO or a
// device is never opened); why not.
bool CheckSettingsFiles(const SettingsRequest& settings, QString* why);

struct DownloadJob {
  QStringList ports;
  std::vector<RecordingFile> files;
  QString model;
  bool lowSpeed = false;
  bool highSpeed = false;
  bool verify = false;
  VerifyScope verifyScope = VerifyScope::Sample;  // --verify=full: every byte written
  uint32_t readDepth = kDefaultReadDepth;         // reads in flight while verifying
  bool configure = false;                         // the configuration of settings goes in first
  bool batch = false;   // an unconfirmed erase ends the recording: the module is sought again
  bool strict = false;  // nothing is sent when any file would not be stored whole
  SettingsRequest settings;
};

// A file's line: "segment 2  b.wav  stored  2000 B", "… cut at N B of M B …", "… not stored:
// why". refusal: the reason the recording met, when the plan did not foresee it.
QString FileLine(const PlannedFile& file, const QString& refusal = {});
// Whether a recording of the plan may start: not when every file is refused, nor with strict
// when any file would be refused, cut or left out. Says why on standard error.
bool PlanAcceptable(const RecordingPlan& plan, bool strict, const QString& prefix);
// The first ten mismatches (every one with -v) and how many there are.
void PrintMismatches(const VerifyReport& report, const QString& prefix);

// How one port ended, for the table and the batch log.
struct PortOutcome {
  int code = kFailed;
  QString result;      // "done", "refused files", "stopped", "verify mismatch", "no module" ...
  uint64_t bytes = 0;  // audio bytes sent
  double seconds = 0;
  uint8_t version = 0;  // the module's firmware
  int files = 0;        // segments written
};

// Connects, and configures / records / verifies as the job says.
PortOutcome Download(const DownloadJob& job, const QString& port);
// Connects and writes the configuration; prefix as below.
PortOutcome Configure(const SettingsRequest& settings, const QString& port, const QString& prefix);

// The same on a module already answering (batch mode): configure (if asked), record, verify.
// prefix goes before every line printed ("ttyUSB0: ").
PortOutcome RecordInto(Session& session, const DownloadJob& job, const QString& prefix);

}  // namespace qv::cli
