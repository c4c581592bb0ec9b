/*
 * Checks a path's file type before it is read. On POSIX this uses stat, or fstat on a non-blocking
 * descriptor that is then handed to QFile; on Windows it uses QFileInfo. Each failure leaves a
 * reason in *why when why is given.
 */
#include "download/RegularFile.h"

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
// The reason text for each kind of non-regular file that stat can report.
QString Kind(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("not a regular file (a folder)");
  if (S_ISFIFO(mode)) return QStringLiteral("not a regular file (a FIFO)");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("not a regular file (a device)");
  if (S_ISSOCK(mode)) return QStringLiteral("not a regular file (a socket)");
  return QStringLiteral("not a regular file");
}
#endif

}  // namespace

bool IsRegularFile(const QString& path, QString* why) {
#ifndef Q_OS_WIN
  struct stat st {};
  // stat follows links, so a link to a FIFO is reported as a FIFO.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  if (why) *why = Kind(st.st_mode);
  return false;
#else
  const QFileInfo info(path);
  if (info.isFile()) return true;
  if (why)
    *why = info.exists() ? QStringLiteral("not a regular file")
                         : QStringLiteral("No such file or directory");
  return false;
#endif
}

bool OpenRegularFile(QFile& file, const QString& path, QString* why) {
#ifndef Q_OS_WIN
  // Non-blocking, so that the open of a FIFO returns at once; the type is read from the open
  // descriptor, so a swap after the check cannot slip a FIFO in.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = Kind(st.st_mode);
    ::close(fd);
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Reads of the opened file block normally again; a failing fcntl is ignored.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (why) *why = file.errorString();
    ::close(fd);
    return false;
  }
  return true;
#else
  if (!IsRegularFile(path, why)) return false;
  file.setFileName(path);
  if (file.open(QIODevice::ReadOnly)) return true;
  if (why) *why = file.errorString();
  return false;
#endif
}

}  // namespace qv
