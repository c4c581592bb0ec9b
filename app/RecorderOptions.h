// The command line of qv_rec (window-free, so that it is tested without one).
#pragma once

#include <QString>
#include <QStringList>

namespace qv {

struct RecorderOptions {
  int language = -1;  // --lang zh|en: the language of this run only; -1 for the one kept
};

enum class RecorderArgs { Run, Help, Error };

// args as QCoreApplication::arguments() gives them, the program's name first. Error leaves a
// message in *error; nothing else of *options is changed then.
RecorderArgs ParseRecorderOptions(const QStringList& args, RecorderOptions* options,
                                  QString* error);
QString RecorderUsage();

}  // namespace qv
