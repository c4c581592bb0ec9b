// Saving the settings file: every key the window saves, written as the close writes them (one
// read, one write of the file, synced and renamed into place), against one plain write of the
// same bytes to the same folder, measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>

#include "app/ProfileFile.h"
#include "app/SettingsKeys.h"

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The keys in save order with values as a station's window holds them; flip changes a few, so
// that every save has something to change.
ProfileValues AllSettings(bool flip) {
  ProfileValues values;
  for (const QString& key : SettingsKeys()) {
    QString value = QStringLiteral("1");
    if (key == QLatin1String("COM"))
      value = flip ? QStringLiteral("ttyUSB1") : QStringLiteral("ttyUSB0");
    if (key == QLatin1String("E2")) value = flip ? QStringLiteral("12") : QStringLiteral("3");
    if (key.startsWith(QLatin1String("keyvalue"))) value = key.mid(8);
    if (key.startsWith(QLatin1String("trigger")))
      value = flip ? QStringLiteral("是") : QStringLiteral("否");
    values.emplace_back(key, value);
  }
  return values;
}

// One plain write: truncate, write, close; synced when asked.
bool PlainWrite(const QString& path, const QByteArray& bytes, bool sync) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !file.flush())
    return false;
  return !sync || ::fsync(file.handle()) == 0;
}

// keyByKey: one write per key, as the close wrote the file before: the figure to compare with.
void SaveAllSettings(benchmark::State& state, bool keyByKey) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("VO_vaviz.INI"));
  const QString plain = dir.filePath(QStringLiteral("plain.INI"));
  QString error;
  if (!WriteProfileStrings(path, SettingsSection(), AllSettings(false), &error)) {
    state.SkipWithError(error.toUtf8().constData());
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    state.SkipWithError("cannot read the saved file");
    return;
  }
  const QByteArray bytes = file.readAll();
  file.close();

  double save = 0, synced = 0, unsynced = 0;
  bool flip = true;
  for (auto _ : state) {
    const ProfileValues values = AllSettings(flip);
    flip = !flip;
    auto t0 = Clock::now();
    bool saved = true;
    if (keyByKey) {
      for (const auto& [key, value] : values)
        saved = saved && WriteProfileString(path, SettingsSection(), key, value, &error);
    } else {
      saved = WriteProfileStrings(path, SettingsSection(), values, &error);
    }
    save += Seconds(t0);
    t0 = Clock::now();
    const bool written = PlainWrite(plain, bytes, true);
    synced += Seconds(t0);
    t0 = Clock::now();
    const bool again = PlainWrite(plain, bytes, false);
    unsynced += Seconds(t0);
    if (!saved || !written || !again) {
      state.SkipWithError(saved ? "a plain write failed" : error.toUtf8().constData());
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  // The save is synced to the disk; so is the plain write it is measured against first.
  state.counters["save_over_synced_write"] = save / synced;
  state.counters["save_over_unsynced_write"] = save / unsynced;
}

void BM_SaveAllSettings(benchmark::State& state) { SaveAllSettings(state, false); }
BENCHMARK(BM_SaveAllSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveAllSettingsKeyByKey(benchmark::State& state) { SaveAllSettings(state, true); }
BENCHMARK(BM_SaveAllSettingsKeyByKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
