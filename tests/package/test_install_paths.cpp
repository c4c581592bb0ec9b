// Where an installed program (in <prefix>/bin, where users cannot write) finds its AUDIO folder
// and its settings file, laid out in scratch folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "app/Paths.h"

namespace {

using qv::AudioFolder;
using qv::SettingsFile;

// An installed layout: <root>/usr/bin (the program), <root>/usr/share/qv_rec/AUDIO (the demo),
// and a station's folder <root>/station as the current folder.
class InstalledLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    for (const char* d : {"usr/bin/AUDIO", "usr/share/qv_rec/AUDIO", "station/AUDIO"})
      ASSERT_TRUE(QDir(root.path()).mkpath(d));
    bin = root.filePath("usr/bin");
    station = root.filePath("station");
  }
  QTemporaryDir root;
  QString bin, station;
};

TEST_F(InstalledLayout, AudioFolderBesideProgramThenCurrentFolderThenDemo) {
  EXPECT_EQ(AudioFolder(bin, station), bin + "/AUDIO");

  ASSERT_TRUE(QDir(bin + "/AUDIO").removeRecursively());
  EXPECT_EQ(AudioFolder(bin, station), station + "/AUDIO");

  // A file named AUDIO is no folder to list.
  ASSERT_TRUE(QDir(station + "/AUDIO").removeRecursively());
  QFile file(station + "/AUDIO");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The demo folder is named without "..": it is shown to the user.
  EXPECT_EQ(AudioFolder(bin, station), root.filePath("usr/share/qv_rec/AUDIO"));

  // None at all: the one beside the program, which the window reports as not found.
  ASSERT_TRUE(QDir(root.filePath("usr/share/qv_rec")).removeRecursively());
  EXPECT_EQ(AudioFolder(bin, station), bin + "/AUDIO");
  EXPECT_FALSE(QDir(AudioFolder(bin, station)).exists());
}

// Runs the check as a user for whom chmod counts: root is allowed to write anywhere, so as root
// it runs in a child process that has become "nobody".
bool AsUnprivileged(const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
    _exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SettingsLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // <root>/locked/run: the current folder, whose parent the user cannot write;
    // <root>/home/.config/qv_rec: the user's configuration folder, not there yet.
    ASSERT_TRUE(QDir(root.path()).mkpath("locked/run"));
    ASSERT_TRUE(QDir(root.path()).mkpath("home"));
    run = root.filePath("locked/run");
    config = root.filePath("home/.config/qv_rec");
    ASSERT_EQ(chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(root.filePath("home")).constData(), 0777), 0);
  }
  void TearDown() override { chmod(QFile::encodeName(root.filePath("locked")).constData(), 0755); }
  void Lock() { ASSERT_EQ(chmod(QFile::encodeName(root.filePath("locked")).constData(), 0555), 0); }
  QTemporaryDir root;
  QString run, config;
};

TEST_F(SettingsLocation, BesideTheCurrentFolderWhereItCanBeWritten) {
  EXPECT_EQ(SettingsFile(run, config), "../VO_vaviz.INI");
  EXPECT_FALSE(QDir(config).exists()) << "nothing made while it is not needed";
}

TEST_F(SettingsLocation, UserConfigurationFolderWhenTheParentIsNotWritable) {
  Lock();
  const QString cfg = config;
  const QString dir = run;
  EXPECT_TRUE(AsUnprivileged([&] {
    const QString path = SettingsFile(dir, cfg);
    if (path != cfg + "/VO_vaviz.INI" || !QDir(cfg).exists()) return false;
    // The folder is made so that the file can be written there.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("[zenvo_vaviz]\r\n") > 0;
  }));
}

TEST_F(SettingsLocation, AnExistingFileIsKeptWhereItIs) {
  // A station's file that someone put there: used, though no new file could be made beside it.
  QFile f(root.filePath("locked/VO_vaviz.INI"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ASSERT_EQ(chmod(QFile::encodeName(f.fileName()).constData(), 0666), 0);
  Lock();
  const QString cfg = config;
  const QString dir = run;
  EXPECT_TRUE(AsUnprivileged(
      [&] { return SettingsFile(dir, cfg) == "../VO_vaviz.INI" && !QDir(cfg).exists(); }));
}

TEST_F(SettingsLocation, StartedInTheRootFolder) {
  // As from a desktop menu: "/" is its own parent, and only root may write there.
  const QString cfg = config;
  EXPECT_TRUE(AsUnprivileged([&] {
    if (QFileInfo::exists("/VO_vaviz.INI")) return true;  // a file there is taken as it is
    return SettingsFile("/", cfg) == cfg + "/VO_vaviz.INI";
  }));
}

// Started as root from /root (or from "/"), the folder above is the filesystem's root, which
// root may write: no settings file is made there, whoever runs the program.
TEST_F(SettingsLocation, NotMadeInTheFilesystemsRoot) {
  if (QFileInfo::exists("/VO_vaviz.INI")) GTEST_SKIP() << "/VO_vaviz.INI exists: it is used";
  for (const char* dir : {"/tmp", "/"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(SettingsFile(dir, config), config + "/VO_vaviz.INI");
  }
}

}  // namespace
