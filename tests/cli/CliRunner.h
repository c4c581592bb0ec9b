// qv_cli run as a station's script runs it, against simulated modules on pseudo-terminals.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "sim/SimServer.h"

namespace qvtest {

struct CliRun {
  int code = -1;
  QString out, err;
};

// The built qv_cli with these arguments, to its end (or timeoutMs: code -1).
inline CliRun Cli(const QStringList& args, int timeoutMs = 120000) {
  QProcess p;
  p.start(QStringLiteral(QV_CLI_PATH), args);
  p.waitForFinished(timeoutMs);
  CliRun r;
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// Everything the run printed, for a failure's message.
inline std::string Said(const CliRun& r) { return (r.out + r.err).toStdString(); }

inline std::unique_ptr<qv::SimServer> Sim(qv::SimOptions o = {}) {
  auto sim = std::make_unique<qv::SimServer>(o);
  std::string error;
  EXPECT_TRUE(sim->Start(&error)) << error;
  return sim;
}

inline QString Port(const qv::SimServer& sim) { return QString::fromStdString(sim.DevicePath()); }

}  // namespace qvtest
