// The work qv_cli does on one module: configure it, record into it, verify it. The download,
// set and batch subcommands run these on each port.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

#include "cli/CliCommon.h"
#include "config/ConfigRecord.h"
#include "download/Verify.h"
#include "link/MemoryRead.h"

namespace qv::cli {

// Where the configuration comes from.
struct SettingsRequest {
  QString path;                      // a settings file with the window's keys; may be empty
  QMap<QString, QString> overrides;  // --set KEY=VALUE
  QString keyFile;                   // the wireless key table, written while wireless=1
};

// What Set sends for a module of this firmware version; notes on things left out.
SetInput BuildSetInput(const SettingsRequest& settings, uint8_t deviceVersion, QStringList* notes);
// Whether the settings can be sent at all (the device ID, the key cells ...); why not.
bool CheckSettings(const SettingsRequest& settings, QString* why);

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
  SettingsRequest settings;
};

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
