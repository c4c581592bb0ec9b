// Files written whole or not at all: the extracted segments and settings, the image a read
// brings back and converted audio. On a full disk or under a size limit the write fails with
// the system's reason, an old file keeps its bytes, and no half file or temporary is left.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "app/FileSave.h"
#include "config/ConfigExtract.h"
#include "convert/AudioConvert.h"
#include "sim/DemoAudio.h"
#include "tests/support/FileFaults.h"

using namespace qv;

namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// What the folder holds after a failed write: the old file only, as it was.
std::string LeftAsItWas(const QString& folder, const QString& path, const QByteArray& old) {
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  const QStringList want = old.isNull() ? QStringList() : QStringList{QFileInfo(path).fileName()};
  QStringList left = names;
  left.removeAll(QStringLiteral("filler"));
  if (left != want) return "the folder holds " + left.join(", ").toStdString();
  if (!old.isNull() && Bytes(path) != old) return "the old file changed";
  return {};
}

struct Writer {
  const char* what;
  // Writes path; false with the reason.
  std::function<bool(const QString& path, QString* why)> write;
};

std::vector<Writer> Writers(const QString& input) {
  // Less than a write buffer holds: a buffered write would meet the error only at the close.
  const QByteArray small(12 * 1024, 'a');
  return {
      {"bytes held in memory (read, extracted segments)",
       [small](const QString& path, QString* why) { return SaveWhole(path, small, why); }},
      {"an extracted settings file",
       [](const QString& path, QString* why) {
         ExtractedConfig x;
         for (int i = 0; i < 200; ++i)
           x.settings.append({QStringLiteral("key%1").arg(i), QString(40, QLatin1Char('v'))});
         return WriteExtractedSettings(path, x, why);
       }},
      {"converted audio",
       [input](const QString& path, QString* why) {
         const ConvertResult r = ConvertAudioFile(input, path, ConvertOptions{});
         *why = r.error;
         return r.ok;
       }},
  };
}

class FileSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    input = dir.filePath("in.wav");
    std::string error;
    // 16-bit mono at 22050 Hz for four seconds: some 176 KB converted.
    ASSERT_TRUE(
        WriteFileBytes(input.toStdString(), MakeWav(1, 22050, 16, PatternBytes(176400, 3)), &error))
        << error;
  }
  QTemporaryDir dir;
  QString input;
};

#ifdef Q_OS_LINUX

TEST_F(FileSaveTest, ASizeLimitLeavesNoHalfFile) {
  for (const Writer& w : Writers(input)) {
    for (const bool withOld : {false, true}) {
      SCOPED_TRACE(std::string(w.what) + (withOld ? ", over an old file" : ", a new file"));
      const QString folder = dir.filePath("limit");
      QDir(folder).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString path = folder + "/out.wav";
      const QByteArray old = withOld ? QByteArray("old bytes") : QByteArray();
      if (withOld) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
      }
      const std::string result = qvtest::InChild([&]() -> std::string {
        qvtest::LimitFileSize(8 * 1024);
        QString why;
        if (w.write(path, &why)) return "the write reported success";
        if (!why.contains("File too large")) return "the reason: " + why.toStdString();
        return LeftAsItWas(folder, path, old);
      });
      EXPECT_EQ(result, "");
    }
  }
}

TEST_F(FileSaveTest, AFullDiskLeavesNoHalfFile) {
  const QString folder = dir.filePath("small");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const Writer& w : Writers(input)) {
    SCOPED_TRACE(w.what);
    const std::string result = qvtest::InChild([&]() -> std::string {
      if (const std::string e = qvtest::MountSmallTmpfs(folder.toStdString(), "128k"); !e.empty())
        return e;
      // Room for a page of the file, not all of it: the error comes midway.
      {
        QFile filler(folder + "/filler");
        if (!filler.open(QIODevice::WriteOnly) || filler.write(QByteArray(124 * 1024, 'x')) < 0)
          return "cannot fill the disk";
      }
      const QString path = folder + "/out.wav";
      QString why;
      if (w.write(path, &why)) return "the write reported success";
      if (!why.contains("No space left on device")) return "the reason: " + why.toStdString();
      return LeftAsItWas(folder, path, QByteArray());
    });
    if (qvtest::Skipped(result)) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
  }
}

#endif  // Q_OS_LINUX

}  // namespace
