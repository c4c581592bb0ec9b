#include "app/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qv {

namespace {

const QString kSettingsName = QStringLiteral("VO_vaviz.INI");

}  // namespace

QString AudioFolder(const QString& programDir, const QString& currentDir) {
  const QString candidates[] = {
      programDir + QStringLiteral("/AUDIO"),
      currentDir + QStringLiteral("/AUDIO"),
      programDir + QStringLiteral("/../share/qv_rec/AUDIO"),
  };
  for (const QString& folder : candidates)
    if (QFileInfo(folder).isDir()) return QDir::cleanPath(folder);
  return candidates[0];
}

QString AudioFolder() {
  return AudioFolder(QCoreApplication::applicationDirPath(), QDir::currentPath());
}

QString SettingsFile(const QString& currentDir, const QString& configDir) {
  // The relative name stays what users and stations know; the fallback only serves a program
  // started where that folder is not the user's, e.g. from the desktop menu in "/" or $HOME.
  const QString relative = QStringLiteral("../") + kSettingsName;
  const QString parent = currentDir + QStringLiteral("/..");
#ifdef Q_OS_WIN
  const bool systemRoot = false;
#else
  // Started as root from /root (or from "/"), the folder above is the filesystem's root, which
  // root may write but no settings belong in.
  const bool systemRoot = QFileInfo(parent).canonicalFilePath() == QLatin1String("/");
#endif
  if ((QFileInfo(parent).isWritable() && !systemRoot) ||
      QFileInfo::exists(currentDir + QLatin1Char('/') + relative) || configDir.isEmpty())
    return relative;
  QDir().mkpath(configDir);
  return QDir(configDir).filePath(kSettingsName);
}

QString SettingsFile() {
  return SettingsFile(QDir::currentPath(),
                      QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

}  // namespace qv
