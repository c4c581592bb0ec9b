/*
 * Checks that a path names a regular file before it is read, in two builds. On POSIX the type
 * comes from open, fstat and stat; on Windows it comes from QFileInfo. OpenIfRegular is the core.
 * OpenRegularFile wraps it so its causes read as IsRegularFile's do, and Kind gives the words for
 * each non-regular type.
 */
#include "app/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qv {

namespace {

#ifndef Q_OS_WIN
// Character and block devices share one word; stat follows links, so a link is reported as what it
// leads to.
QString Kind(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("something else");
}

QString SystemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }
#endif

QString NotRegularText(const QString& kind) {
  return QStringLiteral("not a regular file (%1)").arg(kind);
}

}  // namespace

FileOpen OpenIfRegular(QFile& file, const QString& path, QString* why) {
#ifndef Q_OS_WIN
  // Non-blocking, so that the open of a FIFO returns at once; no controlling terminal from a
  // tty either.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // errno is saved before SystemError runs. Only ENOENT counts as Missing; any other failure, such
  // as a refused permission, is Failed.
  if (fd < 0) {
    const int code = errno;
    if (why) *why = SystemError(code);
    return code == ENOENT ? FileOpen::Missing : FileOpen::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (why) *why = SystemError(errno);
    ::close(fd);
    return FileOpen::Failed;
  }
  // A FIFO reaches this check at once because of O_NONBLOCK, and is closed and refused here.
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = Kind(st.st_mode);
    ::close(fd);
    return FileOpen::NotRegular;
  }
  // The non-blocking flag is cleared before the descriptor goes to QFile, so later reads wait
  // normally; if F_GETFL fails, the flag stays set.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success QFile owns the descriptor and closes it itself; on failure it is still ours to
  // close.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (why) *why = file.errorString();
    ::close(fd);
    return FileOpen::Failed;
  }
  return FileOpen::Opened;
#else
  const QFileInfo info(path);
  if (!info.exists()) {
    if (why) *why = QStringLiteral("No such file or directory");
    return FileOpen::Missing;
  }
  if (!info.isFile()) {
    if (why) *why = info.isDir() ? QStringLiteral("a folder") : QStringLiteral("something else");
    return FileOpen::NotRegular;
  }
  file.setFileName(path);
  if (file.open(QIODevice::ReadOnly)) return FileOpen::Opened;
  if (why) *why = file.errorString();
  return FileOpen::Failed;
#endif
}

QString NonRegularKind(const QString& path) {
#ifndef Q_OS_WIN
  struct stat st {};
  // A failed stat and a regular file both give an empty string, so the result alone cannot tell a
  // missing path from a regular file.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
    return QString();
  return Kind(st.st_mode);
#else
  const QFileInfo info(path);
  if (!info.exists() || info.isFile()) return QString();
  return info.isDir() ? QStringLiteral("a folder") : QStringLiteral("something else");
#endif
}

bool IsRegularFile(const QString& path, QString* why) {
#ifndef Q_OS_WIN
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (why) *why = SystemError(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  if (why) *why = NotRegularText(Kind(st.st_mode));
  return false;
#else
  const QFileInfo info(path);
  if (info.isFile()) return true;
  if (why)
    *why = info.exists() ? NotRegularText(NonRegularKind(path))
                         : QStringLiteral("No such file or directory");
  return false;
#endif
}

bool OpenRegularFile(QFile& file, const QString& path, QString* why) {
  QString cause;
  const FileOpen r = OpenIfRegular(file, path, &cause);
  if (r == FileOpen::Opened) return true;
  // Only the NotRegular cause is wrapped ("a FIFO" becomes "not a regular file (a FIFO)"); Missing
  // and Failed pass the system's words through.
  if (why) *why = r == FileOpen::NotRegular ? NotRegularText(cause) : cause;
  return false;
}

}  // namespace qv
