// What every subcommand of qv_cli shares: exit codes a script can rely on, Ctrl-C, a module on
// a port (opened, answering its handshake, polled), output that several ports can share, and
// running one task per port in parallel.
#pragma once

#include <QCommandLineParser>
#include <QMap>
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
// -q: only results and errors; -v: details too (each file's place, the link's own reports).
enum class Verbosity { Quiet, Normal, Verbose };
Verbosity OutputLevel();
void SetOutputLevel(Verbosity level);
// A line of news (standard output) that -q leaves out, and one that only -v shows.
void Note(const QString& line);
void Detail(const QString& line);
// Tests read what would be printed: every whole line goes to sink instead (err: standard
// error). An empty function prints again.
void SetOutputSink(const std::function<void(bool err, const QString& line)>& sink);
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
// Switches the module and the line to 460800 baud and checks the module answers there:
// kDone, kPortError or kNoModule with the reason.
int GoHighSpeed(Session& session, const QString& port, QString* why);

// Runs task(port) for each port, each in a thread of its own (with its own event loop), and
// returns each one's exit code in port order. One port runs in the calling thread. The ports
// must differ (ChoosePorts): each has its own slot.
std::vector<int> RunPerPort(const QStringList& ports,
                            const std::function<int(const QString&)>& task);

// Files to record: a folder gives its regular files sorted by name ignoring case, as the window
// lists them (a FIFO, a device or a link to one is skipped with a line on standard error);
// files are taken in the order given. False with the reason when a path is neither a folder
// nor a regular file.
bool CollectFiles(const QStringList& paths, std::vector<RecordingFile>* files, QString* why);

// A USB-serial adapter as the system lists it.
struct Adapter {
  QString name;  // ttyUSB0
  uint16_t vendor = 0, product = 0;
  QString serial, description, manufacturer;
};
std::vector<Adapter> UsbAdapters();
// "ttyUSB0 (0403:6001 FT232R USB UART, serial A10K3X)"
QString AdapterText(const Adapter& a);

// The ports a command works on: the --port options; without them the port in QV_REC_PORT
// (env); without that the one USB-serial adapter attached (*note says which was taken). The
// same port given twice, under any of its names, is refused, and so are several ports for a
// command that works on one module. False with the reason.
bool ChoosePorts(const QStringList& given, const QString& env, const std::vector<Adapter>& adapters,
                 bool several, QStringList* ports, QString* note, QString* why);
// Whether two names reach the same device ("ttyUSB0", "/dev/ttyUSB0", a link to it).
bool SamePort(const QString& a, const QString& b);

// Helpers for parsers.
QCommandLineOption Opt(const char* name, const char* help, const char* value = nullptr);
void AddPortOption(QCommandLineParser& parser, bool several);
// ChoosePorts for a parser with the port option, from this process's environment and
// adapters; says which adapter was taken.
bool TakePorts(const QCommandLineParser& parser, bool several, QStringList* ports, QString* why);
// Lines printed after the options by the next --help (the keys of set ...).
void SetHelpEpilog(const QString& text);
// Parses args (the subcommand's own, its name first), with -h/--help, -q/--quiet and
// -v/--verbose; on --help prints the help and ends the process with kDone, on an error prints
// it with the usage and returns false.
bool ParseOrExplain(QCommandLineParser& parser, const QStringList& args);
// The reason and the usage; kBadArguments.
int BadArguments(const QCommandLineParser& parser, const QString& why);
// The reason alone (a value the key does not take names what it takes); kBadArguments.
int Refuse(const QString& why);
// The help of one command, as --help prints it.
QString Help(const QCommandLineParser& parser);

// Human sizes and times.
QString Bytes(uint64_t n);
QString Duration(double seconds);

}  // namespace qv::cli
