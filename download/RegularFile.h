// Opening a file only when it is a plain file. A FIFO, a device or a link to one found in the
// audio folder must not be opened as one: opening a FIFO waits for a writer that never comes,
// and a device such as /dev/zero never ends.
#pragma once

#include <QString>

class QFile;

namespace qv {

// Opens path for reading when it is (or a link leads to) a regular file. The check and the
// open are one step: nothing waits on a FIFO, even one put in the file's place meanwhile.
// False with the cause in *why ("not a regular file (a FIFO)", or the system's error).
bool OpenRegularFile(QFile& file, const QString& path, QString* why);

// Whether path is (or a link leads to) a regular file; the kind of thing it is otherwise.
bool IsRegularFile(const QString& path, QString* why = nullptr);

}  // namespace qv
