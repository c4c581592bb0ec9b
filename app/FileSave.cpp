/*
 * Writes a file through a QSaveFile, so the target is replaced only after every byte has been
 * written and synced. SaveWhole runs OpenWhole, WriteAll and CommitWhole in that order. Each
 * failing step after the open cancels the pending file. *why is set only on failure.
 */
#include "app/FileSave.h"

#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qv {

namespace {

// The device's own error comes first. Otherwise errno from the failed write or fsync is used,
// because a short write may leave the device without an error.
QString LastError(QFileDevice& file) {
  if (file.error() != QFileDevice::NoError) return file.errorString();
#ifdef Q_OS_WIN
  return QStringLiteral("The data could not be written to the disk.");
#else
  return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

}  // namespace

bool OpenWhole(QSaveFile& file, QString* why) {
  // With the fallback on, a folder that refuses a new file would make QSaveFile write the target
  // itself, so a failure could leave it half written.
  file.setDirectWriteFallback(false);
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return true;
  if (why) *why = file.errorString();
  return false;
}

bool WriteAll(QFileDevice& file, const char* data, qint64 n, qint64* done) {
  qint64 written = 0;
  while (written < n) {
    const qint64 k = file.write(data + written, n - written);
    // A zero or negative count ends the loop rather than retrying forever, and the shortfall shows
    // in *done.
    if (k <= 0) break;
    written += k;
  }
  if (done) *done = written;
  return written == n;
}

bool Sync(QFileDevice& file) {
  if (!file.flush()) return false;
#ifdef Q_OS_WIN
  return _commit(file.handle()) == 0;
#else
  return ::fsync(file.handle()) == 0;
#endif
}

bool CommitWhole(QSaveFile& file, QString* why) {
  if (!Sync(file)) {
    if (why) *why = LastError(file);
    file.cancelWriting();
    return false;
  }
  if (file.commit()) return true;
  if (why) *why = file.errorString();
  return false;
}

bool SaveWhole(const QString& path, const QByteArray& bytes, QString* why) {
  QSaveFile file(path);
  if (!OpenWhole(file, why)) return false;
  if (!WriteAll(file, bytes.constData(), bytes.size())) {
    if (why) *why = LastError(file);
    file.cancelWriting();
    return false;
  }
  return CommitWhole(file, why);
}

}  // namespace qv
