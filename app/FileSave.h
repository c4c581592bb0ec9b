// Files written whole or not at all. A new file is written beside the old one, every write
// checked as it happens, synced to the disk, and only then renamed over it: on a full disk, a
// size limit or any other failure the old file stays as it was and no half file is left.
#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;
class QSaveFile;

namespace qv {

// Opens the new file unbuffered: a buffered write can leave a full disk's error to a flush
// whose failure the commit does not see, and the file would be taken as complete.
bool OpenWhole(QSaveFile& file, QString* why);
// All n bytes, or false; *done (when given) says how many went.
bool WriteAll(QFileDevice& file, const char* data, qint64 n, qint64* done = nullptr);
// To the disk, not only to the system's cache: a file that is reported written must survive.
bool Sync(QFileDevice& file);
// Syncs and puts the new file in the old one's place; on failure the new file is dropped.
bool CommitWhole(QSaveFile& file, QString* why);

// The three steps for bytes held in memory. *why holds the system's words on failure.
bool SaveWhole(const QString& path, const QByteArray& bytes, QString* why);

}  // namespace qv
