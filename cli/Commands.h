// The subcommands of qv_cli. Each takes its own arguments (its name first) and returns the
// process's exit code.
#pragma once

#include <QStringList>

namespace qv::cli {

int CmdPorts(const QStringList& args);
int CmdDownload(const QStringList& args);
int CmdSet(const QStringList& args);
int CmdReadConfig(const QStringList& args);
int CmdKeys(const QStringList& args);
int CmdPlay(const QStringList& args);
int CmdVerify(const QStringList& args);
int CmdEstimate(const QStringList& args);
int CmdConvert(const QStringList& args);
int CmdBatch(const QStringList& args);
int CmdRead(const QStringList& args);
int CmdExtract(const QStringList& args);
int CmdWriteImage(const QStringList& args);

}  // namespace qv::cli
