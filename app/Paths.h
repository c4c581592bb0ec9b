// Where the tool finds its AUDIO folder and its settings file, whether it runs from its build
// folder, from a station's own folder, or installed in /usr/bin where users cannot write.
#pragma once

#include <QString>

namespace qv {

// The first AUDIO folder that exists: beside the program, in the current folder, or the
// package's read-only demo folder (<prefix>/share/qv_rec/AUDIO, found from <prefix>/bin). When
// none exists, the one beside the program, so that the caller reports it missing.
QString AudioFolder();
QString AudioFolder(const QString& programDir, const QString& currentDir);

// "../VO_vaviz.INI", relative to the current folder, while the folder above it is writable or
// already holds the file; otherwise VO_vaviz.INI in the user's configuration folder
// (~/.config/qv_rec), which is made when missing. Outside Windows the filesystem's root counts
// as not writable: a new file is not made in "/" (started as root from /root).
QString SettingsFile();
QString SettingsFile(const QString& currentDir, const QString& configDir);

}  // namespace qv
