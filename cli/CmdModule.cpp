// The subcommands that talk to modules: download, set, read-config, keys, play.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <cstdio>

#include "app/LanguageTables.h"
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "cli/Programming.h"
#include "cli/ReadBack.h"
#include "config/ConfigRecord.h"
#include "config/KeyTable.h"
#include "config/SetConfiguration.h"
#include "config/SettingsConfig.h"
#include "download/AudioFile.h"

namespace qv::cli {

namespace {

void AddSettingsOptions(QCommandLineParser& p) {
  p.addOption(Opt("settings", "A settings file with the window's keys (VO_vaviz.INI).", "file"));
  p.addOption(Opt("set",
                  "One key of the settings file, KEY=VALUE, as the window shows it (BPS=115200, "
                  "ID=5, XH=\"Key Board\"); wins over --settings. Give it as often as needed; "
                  "qv_cli set --help lists every key.",
                  "KEY=VALUE"));
}

// The table printed at the end when several ports were programmed.
void PrintTable(const QStringList& ports, const std::vector<PortOutcome>& outcomes) {
  // A single port gets no table. With two or more ports, a header row is followed by one row per
  // port, in the order the ports were given.
  if (ports.size() < 2) return;
  // Negative field widths in QString::arg align to the left and positive ones to the right. The
  // port name fills 20 columns from the left; the byte count fills 10 columns from the right.
  Out(QStringLiteral("%1  %2  %3  %4")
          .arg("port", -20)
          .arg("result", -22)
          .arg("bytes", 10)
          .arg("seconds", 8));
  for (int i = 0; i < ports.size(); ++i) {
    // outcomes is indexed in step with ports. Both callers size it to ports.size() and fill slot i
    // for ports[i].
    const PortOutcome& o = outcomes[static_cast<size_t>(i)];
    // Seconds print with one decimal, right-aligned in 8 columns: 12.34 becomes "    12.3".
    Out(QStringLiteral("%1  %2  %3  %4")
            .arg(ports[i], -20)
            .arg(o.result, -22)
            .arg(o.bytes, 10)
            .arg(o.seconds, 8, 'f', 1));
  }
}

// Each port's code is folded through Worse, starting from kDone. The command's exit code is
// therefore the worst of any port, and an empty list yields kDone.
int Combined(const std::vector<PortOutcome>& outcomes) {
  int code = kDone;
  for (const PortOutcome& o : outcomes) code = Worse(code, o.code);
  return code;
}

}  // namespace

// Every argument and every planned file is checked before a port is opened; then Download runs
// once per port. BadArguments marks usage mistakes, while Refuse marks arguments that parse but
// cannot be acted on.
int CmdDownload(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Records audio files into modules as the window's continuous recording does: the same\n"
      "flash image for the same files in the same order, without playing them on the PC.\n"
      "A folder gives its files sorted by name; files are taken in the order given.\n"
      "Ctrl-C stops as the STOP button does: the unused segment numbers are still marked empty."));
  AddPortOption(p, true);
  p.addOption(Opt("model",
                  "The module's model (KXA100, KXA200, KXB500, RT10, RS10, HCX); HCX "
                  "has twice the memory.",
                  "model"));
  p.addOption(
      Opt("strict", "Send nothing when any file would be refused, cut or left out (exit code 5)."));
  p.addOption(Opt("low-speed", "Connect at 9600 baud and send 32-byte first blocks."));
  p.addOption(Opt("high-speed", "Switch the module and the line to 460800 baud first."));
  AddVerifyOption(p, "Read the module back afterwards and compare:");
  AddReadDepthOption(p);
  AddSettingsOptions(p);
  p.addOption(Opt("keys", "A key file for the wireless key table (with --configure).", "file"));
  p.addOption(Opt("configure",
                  "Write the configuration of --settings / --set before the audio, "
                  "as batch mode does."));
  p.addPositionalArgument(QStringLiteral("FOLDER|FILE"), QStringLiteral("What to record."),
                          QStringLiteral("FOLDER|FILE..."));
  // The parser expects a value for --verify. WithVerifyValue rewrites a bare --verify so that it
  // is still accepted.
  if (!ParseOrExplain(p, WithVerifyValue(args))) return kBadArguments;
  DownloadJob job;
  QString why;
  if (p.positionalArguments().isEmpty())
    return BadArguments(p, QStringLiteral("no folder or file to record"));
  if (!CollectFiles(p.positionalArguments(), &job.files, &why)) return BadArguments(p, why);
  // CollectFiles can succeed and still yield no files, for example for an empty folder. That case
  // is refused rather than reported as a usage error.
  if (job.files.empty()) return Refuse(NothingToRecord(p.positionalArguments()));
  if (!ReadModelOption(p, &job.model, &why)) return Refuse(why);
  job.lowSpeed = p.isSet(QStringLiteral("low-speed"));
  job.highSpeed = p.isSet(QStringLiteral("high-speed"));
  if (job.lowSpeed && job.highSpeed)
    return BadArguments(p, QStringLiteral("--low-speed and --high-speed exclude each other"));
  if (!ReadVerifyOption(p, &job.verify, &job.verifyScope, &why)) return BadArguments(p, why);
  if (!ReadDepthOption(p, &job.readDepth, &why)) return BadArguments(p, why);
  job.configure = p.isSet(QStringLiteral("configure"));
  job.strict = p.isSet(QStringLiteral("strict"));
  // Settings are read even without --configure. They are only required, and only checked, when
  // --configure is given.
  if (!ReadSettingsOptions(p, &job.settings, &why, true)) return Refuse(why);
  if (job.configure && job.settings.path.isEmpty() && job.settings.overrides.isEmpty())
    return BadArguments(p, QStringLiteral("--configure: give --settings and/or --set"));
  if (job.configure && !CheckSettings(job.settings, &why)) return Refuse(why);
  if (!TakePorts(p, true, &job.ports, &why)) return BadArguments(p, why);
  // Every file is checked before a port is opened.
  if (!PlanAcceptable(PlanRecording(job.files, job.model, job.lowSpeed), job.strict, QString()))
    return kFilesRefused;

  // There is one slot per port, filled by the lambda. The codes are taken from these outcomes, not
  // from RunPerPort's return value.
  std::vector<PortOutcome> outcomes(static_cast<size_t>(job.ports.size()));
  RunPerPort(job.ports, [&](const QString& port) {
    // The slot is found by the port's position in job.ports. This keeps outcomes and the final
    // table in the order given on the command line.
    const int i = static_cast<int>(job.ports.indexOf(port));
    outcomes[static_cast<size_t>(i)] = Download(job, port);
    return outcomes[static_cast<size_t>(i)].code;
  });
  PrintTable(job.ports, outcomes);
  return Combined(outcomes);
}

// The settings are validated once, then Configure is called per port. With several ports, each
// message gets a "PORT: " prefix so that lines from different ports can be told apart.
int CmdSet(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Writes the work-mode configuration as the window's Set does, from a settings file with\n"
      "the window's keys and/or KEY=VALUE pairs, each value as the window shows it: BPS=115200,\n"
      "ID=5 (the device ID itself), PARITY=Odd, XH=\"Key Board3\" or its position XH=11.\n"
      "A value the key does not take sends nothing (exit code 2). The keypad map comes from\n"
      "the keyposition/keyvalue/trigger keys; with wireless=1 the key table comes from --keys.\n"
      "The module takes the configuration when powered on again."));
  AddPortOption(p, true);
  AddSettingsOptions(p);
  p.addOption(
      Opt("keys", "A key file of the wireless key window (written while wireless=1).", "file"));
  SetHelpEpilog(SetKeysHelpText());
  if (!ParseOrExplain(p, args)) return kBadArguments;
  SettingsRequest settings;
  QString why;
  if (!ReadSettingsOptions(p, &settings, &why, true)) return Refuse(why);
  // With neither a settings file nor a --set pair there is nothing to build a configuration from,
  // so the command stops before any port is taken.
  if (settings.path.isEmpty() && settings.overrides.isEmpty())
    return BadArguments(p, QStringLiteral("nothing to write: give --settings and/or --set"));
  // Nothing is sent anywhere when the settings cannot be sent.
  if (!CheckSettings(settings, &why)) return Refuse(why);
  QStringList ports;
  if (!TakePorts(p, true, &ports, &why)) return BadArguments(p, why);
  std::vector<PortOutcome> outcomes(static_cast<size_t>(ports.size()));
  RunPerPort(ports, [&](const QString& port) {
    const int i = static_cast<int>(ports.indexOf(port));
    // The prefix is empty for a single port, so one-port output carries no port name.
    outcomes[static_cast<size_t>(i)] =
        Configure(settings, port, ports.size() > 1 ? port + QStringLiteral(": ") : QString());
    return outcomes[static_cast<size_t>(i)].code;
  });
  PrintTable(ports, outcomes);
  return Combined(outcomes);
}

// Only the first port is used. The configuration reply is requested, decoded into the values the
// window's controls would show, and printed one field per line.
int CmdReadConfig(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(
      QStringLiteral("Prints what Read configuration would put into the window's controls."));
  AddPortOption(p, false);
  p.addOption(Opt("model", "The module's model, for reading the power mode back.", "model"));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  QString model, why;
  // The model is read only to decode the power mode; an empty model is passed on to the decoder as
  // it is.
  if (!ReadModelOption(p, &model, &why)) return Refuse(why);
  QStringList ports;
  if (!TakePorts(p, false, &ports, &why)) return BadArguments(p, why);
  const QString port = ports.front();
  Module m;
  if (const int code = ConnectOrSay(m, port); code != kDone) return code;
  Session& s = m.Link();
  QByteArray five;
  // The reply arrives through the configReply signal. The lambda copies it into five, and
  // WaitUntil polls until five is no longer empty.
  QObject::connect(&s, &Session::configReply, [&](const QByteArray& f) { five = f; });
  RequestConfigReadBack(s);
  // If five is still empty when WaitUntil gives up after 2000, no reply came. That is reported as
  // kNoModule, not as a port error.
  if (!s.WaitUntil([&] { return !five.isEmpty(); }, 2000)) {
    Err(QStringLiteral("qv_cli: the module did not answer the read of its configuration"));
    return kNoModule;
  }
  // The decoder gets the firmware version and the model along with the raw reply bytes.
  const ConfigReadBack back =
      DecodeConfigReply(reinterpret_cast<const uint8_t*>(five.constData()), model, s.DeviceVersion);
  // The version prints as at least two hex digits: 26 becomes 0x1a and 5 becomes 0x05.
  Out(QStringLiteral("firmware version:  0x%1").arg(s.DeviceVersion, 2, 16, QLatin1Char('0')));
  // An empty baudText means the stored rate matched none of the seven rates the window offers.
  Out(QStringLiteral("baud rate:         %1")
          .arg(back.baudText.isEmpty() ? QStringLiteral("(not one of the seven)") : back.baudText));
  Out(QStringLiteral("device ID:         %1").arg(back.idText));
  // A negative triggerIndex means no global trigger mode is stored. Otherwise the list item's text
  // is printed followed by its index in parentheses.
  Out(QStringLiteral("trigger mode:      %1")
          .arg(back.triggerIndex < 0 ? QStringLiteral("(none: set per channel)")
                                     : QStringLiteral("%1 (%2)")
                                           .arg(ItemText(lstTriggerMode, back.triggerIndex))
                                           .arg(back.triggerIndex)));
  Out(QStringLiteral("no sampling while playing: %1")
          .arg(back.noSampleWhilePlaying ? QStringLiteral("yes") : QStringLiteral("no")));
  Out(QStringLiteral("power mode:        %1").arg(ItemText(lstPowerMode, back.powerIndex)));
  return kDone;
}

// Exactly one of --read and --load is accepted. --read prints the module's key table row by row;
// --load writes the whole configuration through Configure, with wireless forced on.
int CmdKeys(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "--read prints the wireless key table of the module (64 entries: code, segment, count).\n"
      "--load FILE.INI writes a key file's table: the whole configuration is written, as Set\n"
      "does, from --settings / --set with wireless on."));
  AddPortOption(p, false);
  p.addOption(Opt("read", "Read the table from the module."));
  p.addOption(Opt("load", "Write the table of this key file.", "file"));
  AddSettingsOptions(p);
  if (!ParseOrExplain(p, args)) return kBadArguments;
  // Equal flags mean both options or neither were given, and both cases are refused.
  if (p.isSet(QStringLiteral("read")) == p.isSet(QStringLiteral("load")))
    return BadArguments(p, QStringLiteral("give either --read or --load FILE"));
  QString why;
  SettingsRequest settings;
  if (p.isSet(QStringLiteral("load"))) {
    if (!ReadSettingsOptions(p, &settings, &why)) return Refuse(why);
    // The --load value is resolved by KeyFilePath, and the existence check uses the resolved path.
    settings.keyFile = KeyFilePath(p.value(QStringLiteral("load")));
    if (!QFileInfo::exists(settings.keyFile))
      return Refuse(QStringLiteral("%1: no such key file").arg(settings.keyFile));
    // The files are checked before wireless=1 is added. The full settings are then checked again
    // with the override in place.
    if (!CheckSettingsFiles(settings, &why) || !CheckKeyFile(settings.keyFile, &why))
      return Refuse(why);
    // The override makes wireless 1 whatever the settings file holds for it.
    settings.overrides.stored.insert(QStringLiteral("wireless"), QStringLiteral("1"));
    if (!CheckSettings(settings, &why)) return Refuse(why);
  }
  QStringList ports;
  if (!TakePorts(p, false, &ports, &why)) return BadArguments(p, why);
  const QString port = ports.front();
  // Loading goes through the same Configure path as the set command, on the first port only, with
  // no message prefix.
  if (p.isSet(QStringLiteral("load"))) return Configure(settings, port, QString()).code;
  Module m;
  if (const int code = ConnectOrSay(m, port); code != kDone) return code;
  // Each row is printed as it arrives: the row number in 2 columns, the trimmed code left-aligned
  // in 9, and segment and count right-aligned in 3.
  const KeyTableRead read = ReadKeyTable(m.Link(), [](int row, const KeyRow& r) {
    Out(QStringLiteral("%1  %2  %3  %4")
            .arg(row, 2)
            .arg(r.code.trimmed(), -9)
            .arg(r.segment, 3)
            .arg(r.count, 3));
  });
  // A non-empty message means the read fell short. stopped separates Ctrl-C (kStopped) from any
  // other shortfall (kNoModule).
  if (!read.message.isEmpty()) {
    Err(QStringLiteral("qv_cli: %1").arg(read.message));
    return read.stopped ? kStopped : kNoModule;
  }
  return kDone;
}

// The segment number is parsed and range-checked before any port is taken. Then one play frame is
// sent to the first port; the command returns as soon as the send succeeds.
int CmdPlay(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral("Makes the module play segment N (0 .. 255)."));
  AddPortOption(p, false);
  p.addPositionalArgument(QStringLiteral("N"), QStringLiteral("The segment number."));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  if (p.positionalArguments().size() != 1)
    return BadArguments(p, QStringLiteral("give one segment number"));
  bool ok = false;
  // toInt fails on text such as "7a" or "1.5", leaving ok false.
  const int n = p.positionalArguments()[0].toInt(&ok);
  if (!ok || n < 0 || n > 255)
    return BadArguments(
        p,
        QStringLiteral("'%1' is not a segment number (0 .. 255)").arg(p.positionalArguments()[0]));
  QStringList ports;
  QString why;
  if (!TakePorts(p, false, &ports, &why)) return BadArguments(p, why);
  const QString port = ports.front();
  Module m;
  if (const int code = ConnectOrSay(m, port); code != kDone) return code;
  // The range check above keeps the cast lossless: 255 stays 255 instead of wrapping.
  if (!m.Link().Send(BuildPlaySegment(static_cast<uint8_t>(n)))) {
    // A failed send counts as a port error, with the session's last write failure as the message.
    Err(QStringLiteral("qv_cli: %1").arg(m.Link().LastWriteFailure()));
    return kPortError;
  }
  return kDone;
}

}  // namespace qv::cli
