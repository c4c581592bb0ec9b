// qv_cli: the module programmer for production stations and scripts. The same operations as the
// window, without one: download, set, verify, several modules at once, a production loop.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <map>

#include "cli/CliCommon.h"
#include "cli/Commands.h"

namespace {

// run receives the arguments with the subcommand's name first, and its result is the process's
// exit code.
struct Command {
  int (*run)(const QStringList&);
  const char* summary;
};

const std::map<QString, Command>& Commands() {
  using namespace qv::cli;
  // A std::map keeps the names sorted, so Usage lists the commands alphabetically. It is built on
  // the first call.
  static const std::map<QString, Command> commands = {
      {"ports", {CmdPorts, "list the serial ports and whether each can be used"}},
      {"download", {CmdDownload, "record a folder or files into modules, as the window does"}},
      {"set", {CmdSet, "write the work-mode configuration from a settings file or KEY=VALUE"}},
      {"read-config", {CmdReadConfig, "print what Read configuration would show"}},
      {"keys", {CmdKeys, "write the wireless key table from a key file, or read it"}},
      {"play", {CmdPlay, "make the module play a segment"}},
      {"verify", {CmdVerify, "read the module back and compare it with a folder and settings"}},
      {"estimate", {CmdEstimate, "memory use and download time of a folder, without a module"}},
      {"convert", {CmdConvert, "turn common audio files into WAV files the module plays"}},
      {"batch", {CmdBatch, "production loop: each module plugged in is set, recorded, verified"}},
      {"read", {CmdRead, "read the module's memory into a file"}},
      {"extract", {CmdExtract, "read a module back into audio files, settings and key files"}},
      {"write-image", {CmdWriteImage, "write a file into the module's memory exactly"}},
  };
  return commands;
}

void Usage(FILE* f) {
  std::fputs("Usage: qv_cli COMMAND [options] [arguments]\n\nCommands:\n", f);
  for (const auto& [name, c] : Commands())
    std::fprintf(f, "  %-12s %s\n", name.toLocal8Bit().constData(), c.summary);
  std::fputs(
      "\n'qv_cli COMMAND --help' or 'qv_cli help COMMAND' tells a command's options;\n"
      "'qv_cli --version' the version. -p/--port may be left out with QV_REC_PORT set, or with\n"
      "exactly one USB-serial adapter attached; -q/--quiet and -v/--verbose on every command.\n\n"
      "Exit codes: 0 done, 1 other failure, 2 bad arguments, 3 port error, 4 no module answered,\n"
      "5 files refused, 6 verify mismatch, 7 stopped (Ctrl-C).\n",
      f);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("qv_cli"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QV_VERSION));
  // Each command says what went wrong once, in its own words; -v lets the link speak too.
  QLoggingCategory::setFilterRules(QStringLiteral("qv.link.warning=false"));
  // Installed before any command runs, so Ctrl-C is handled during every command.
  qv::cli::InstallInterruptHandler();
  QStringList args = QCoreApplication::arguments();
  // --version and -V count only as the first argument; later, they go to the subcommand.
  if (args.size() >= 2 &&
      (args[1] == QLatin1String("--version") || args[1] == QLatin1String("-V"))) {
    std::printf("qv_cli %s\n", QV_VERSION);
    return qv::cli::kDone;
  }
  // "qv_cli help download" is "qv_cli download --help".
  if (args.size() == 3 && args[1] == QLatin1String("help") && Commands().count(args[2])) {
    args = QStringList{args[0], args[2], QStringLiteral("--help")};
  } else if (args.size() < 2 || args[1] == QLatin1String("--help") ||
             args[1] == QLatin1String("-h") || args[1] == QLatin1String("help")) {
    // No command at all is a usage error, so usage goes to standard error with kBadArguments. An
    // explicit help request goes to standard output with kDone.
    Usage(args.size() < 2 ? stderr : stdout);
    return args.size() < 2 ? qv::cli::kBadArguments : qv::cli::kDone;
  }
  const auto it = Commands().find(args[1]);
  if (it == Commands().end()) {
    std::fprintf(stderr, "qv_cli: unknown command '%s'\n\n", args[1].toLocal8Bit().constData());
    Usage(stderr);
    return qv::cli::kBadArguments;
  }
  // "qv_cli download -p X" is passed on as {"qv_cli download", "-p", "X"}.
  args.removeFirst();  // the subcommand's parser sees its own name first
  args[0] = QStringLiteral("qv_cli ") + args[0];
  return it->second.run(args);
}
