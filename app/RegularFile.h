// Opening a file only when it is a plain file. A FIFO, a device or a link to one given where a
// file is expected (in the audio folder, as a settings or key file, as audio to convert) must
// not be opened as one: opening a FIFO waits for a writer that never comes, a device such as
// /dev/zero never ends, and opening a serial port changes its lines.
#pragma once

#include <QString>

class QFile;

namespace qv {

enum class FileOpen {
  Opened,      // a regular file, open for reading
  Missing,     // nothing there; *why holds the system's words
  NotRegular,  // there, but not a regular file; *why holds what it is ("a FIFO")
  Failed,      // a regular file that could not be opened; *why holds the system's words
};

// Opens path for reading when it is (or a link leads to) a regular file. The check and the
// open are one step: the open does not wait, and the type is read from the open descriptor, so
// nothing waits on a FIFO, even one put in the file's place meanwhile.
FileOpen OpenIfRegular(QFile& file, const QString& path, QString* why);

// What path is when it is there but not a regular file ("a FIFO", "a device", "a folder",
// "a socket", "something else"); empty for a regular file, a link to one, or nothing there.
QString NonRegularKind(const QString& path);

// Whether path is (or a link leads to) a regular file; otherwise why not ("not a regular file
// (a FIFO)", or the system's error).
bool IsRegularFile(const QString& path, QString* why = nullptr);

// OpenIfRegular, false with the cause as IsRegularFile gives it.
bool OpenRegularFile(QFile& file, const QString& path, QString* why);

}  // namespace qv
