// What every subcommand of qv_cli shares: exit codes a script can rely on, Ctrl-C, a module on
// a port (opened, answering its handshake, polled), output that several ports can share, and
// running one task per port in parallel.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "download/ContinuousRecording.h"
#include "link/Clock.h"
#include "link/Session.h"
#include "link/Sub_uart.h"

namespace qv::cli {

enum ExitCode : int {
  kDone = 0,
  kFailed = 1,          // anything not named below
  kBadArguments = 2,    // the command line or a settings file does not make sense
  kPortError = 3,       // a port cannot be opened, or failed while in use
  kNoModule = 4,        // no module answered on the port
  kFilesRefused = 5,    // files the module cannot play were left out
  kVerifyMismatch = 6,  // the module does not hold what it should
  kStopped = 7,         // Ctrl-C
};

// The worst of two outcomes, for a table of ports: any failure beats success.
int Worse(int a, int b);

// Ctrl-C and SIGTERM set a flag the running operations look at; a second Ctrl-C ends at once.
void InstallInterruptHandler();
bool Interrupted();

// Lines to standard output and standard error, whole, from any thread.
void Out(const QString& line);
void Err(const QString& line);
// Standard output is a terminal: progress may redraw one line.
bool OutIsTerminal();
// A progress line redrawn in place on a terminal (ignored when piped).
void Progress(const QString& line);

// A module on a serial port, polled every 100 ms as the window polls it, all in the thread
// that made it.
class Module {
 public:
  Module();
  ~Module();
  Session& Link() { return *session_; }

  // Opens the port and waits up to timeoutMs for the handshake reply. highSpeed then
  // switches the module and the line to 460800 baud and checks it answers there too.
  // kDone, kPortError or kNoModule, with the reason in *why.
  int Connect(const QString& port, bool lowSpeed, bool highSpeed, QString* why,
              uint32_t timeoutMs = 2000);

 private:
  SerialPort port_;
  EventLoopClock clock_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<QTimer> poll_;
};

// Connects a module for a command that needs one; on failure says why and gives the exit code.
int ConnectOrSay(Module& module, const QString& port);

// Runs task(port) for each port, each in a thread of its own (with its own event loop), and
// returns each one's exit code in port order. One port runs in the calling thread.
std::vector<int> RunPerPort(const QStringList& ports,
                            const std::function<int(const QString&)>& task);

// Files to record: a folder gives its regular files sorted by name ignoring case, as the window
// lists them (a FIFO, a device or a link to one is skipped with a line on standard error);
// files are taken in the order given. False with the reason when a path is neither a folder
// nor a regular file.
bool CollectFiles(const QStringList& paths, std::vector<RecordingFile>* files, QString* why);

// "KEY=VALUE" pairs of --set; false with the reason for a malformed pair or an unknown key.
bool ParseSetPairs(const QStringList& pairs, QMap<QString, QString>* out, QString* why);

// Helpers for parsers.
QCommandLineOption Opt(const char* name, const char* help, const char* value = nullptr);
void AddPortOption(QCommandLineParser& parser, bool several);
// Parses args (the subcommand's own, its name first); on --help prints the help and ends the
// process with kDone, on an error prints it with the usage and returns false.
bool ParseOrExplain(QCommandLineParser& parser, const QStringList& args);
int BadArguments(const QCommandLineParser& parser, const QString& why);

// Human sizes and times.
QString Bytes(uint64_t n);
QString Duration(double seconds);

}  // namespace qv::cli
