/*
 * Turns the program's argument list into a run, help or error answer. AddOptions declares --lang
 * and help on a fresh QCommandLineParser; ParseRecorderOptions parses with it, and RecorderUsage
 * builds its help text from the same declaration, so the usage shown matches what parsing accepts.
 */
#include "app/RecorderOptions.h"

#include <QCommandLineParser>

#include "app/LanguageTables.h"

namespace qv {

namespace {

QCommandLineOption LangOption() {
  return QCommandLineOption(QStringLiteral("lang"),
                            QStringLiteral("Show the window in Chinese (zh) or English (en) for "
                                           "this run; the language kept in the settings file "
                                           "stays as it is."),
                            QStringLiteral("zh|en"));
}

void AddOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Programs serial voice-playback modules: downloads the AUDIO folder into a "
                     "module, test-plays segments, writes and reads back its configuration."));
  parser.addOption(LangOption());
  parser.addHelpOption();
}

}  // namespace

RecorderArgs ParseRecorderOptions(const QStringList& args, RecorderOptions* options,
                                  QString* error) {
  QCommandLineParser parser;
  AddOptions(parser);
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return RecorderArgs::Error;
  };
  if (!parser.parse(args)) {
    QString why = parser.errorText();
    // A trailing full stop is dropped from the parser's own text before it is passed on.
    if (why.endsWith(QLatin1Char('.'))) why.chop(1);
    return fail(why);
  }
  // Help is answered before positional arguments and --lang are checked, so nothing is written to
  // *options for it.
  if (parser.isSet(QStringLiteral("help"))) return RecorderArgs::Help;
  if (!parser.positionalArguments().isEmpty())
    return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  int language = -1;
  if (parser.isSet(QStringLiteral("lang"))) {
    const QStringList values = parser.values(QStringLiteral("lang"));
    // A repeated option such as "--lang zh --lang en" is refused rather than letting one of them
    // win.
    if (values.size() > 1) return fail(QStringLiteral("--lang is given more than once"));
    language = LanguageFromName(values[0]);
    if (language < 0) return fail(QStringLiteral("--lang takes zh or en, not '%1'").arg(values[0]));
  }
  // *options is written only on the Run path; without --lang it gets -1.
  options->language = language;
  return RecorderArgs::Run;
}

QString RecorderUsage() {
  QCommandLineParser parser;
  AddOptions(parser);
  return parser.helpText();
}

}  // namespace qv
