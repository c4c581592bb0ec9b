/*
 * Reads the settings a station's window saved into ConfigControls and keypad rows, without a
 * window. SettingsValues answers each key from its lower-cased override map first, then from the
 * settings file's section, then from the caller's default. ControlsFromSettings maps stored list
 * indexes onto item texts and sets out-of-range indexes to -1. KeypadRowsFromSettings reads one
 * text triple per grid row.
 */
#include "config/SettingsConfig.h"

#include "app/LanguageTables.h"
#include "app/ProfileFile.h"

namespace qv {

namespace {

// Turns a stored list index into the item's text, or into none when the index is outside the list:
// BPS 9 with seven baud items gives none.
QString ItemOr(const QStringList& items, int index, const QString& none) {
  return index >= 0 && index < items.size() ? items[index] : none;
}

// The window's own reading of a stored whole number.
bool ParseStoredInt(const QString& raw, int* value) {
  // Accepts decimal, "0x" hex and "$" hex after trimming: " 0x1F " gives 31 and "$10" gives 16;
  // text toInt rejects returns false.
  const QString t = raw.trimmed();
  bool ok = false;
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    *value = t.mid(2).toInt(&ok, 16);
  else if (t.startsWith(QLatin1Char('$')))
    *value = t.mid(1).toInt(&ok, 16);
  else
    *value = t.toInt(&ok, 10);
  return ok;
}

}  // namespace

// The designed items of the lists the language step does not refill.
const QStringList& ModelItems() {
  static const QStringList models = {"KXA100", "KXA200", "KXB500", "RT10", "RS10", "HCX"};
  return models;
}
const QStringList& BaudItems() {
  static const QStringList bauds = {"4800 BPS",  "9600 BPS",  "14400 BPS", "19200 BPS",
                                    "38400 BPS", "57600 BPS", "115200 BPS"};
  return bauds;
}

SettingsValues::SettingsValues(const QString& path, const QMap<QString, QString>& overrides)
    : path_(path) {
  // Override keys are stored lower-cased, so a lookup of "type" or "TYPE" finds the same entry.
  for (auto it = overrides.begin(); it != overrides.end(); ++it)
    overrides_.insert(it.key().toLower(), it.value());
}

QString SettingsValues::Text(const QString& key, const QString& defaultValue) const {
  const auto it = overrides_.find(key.toLower());
  if (it != overrides_.end()) return it.value();
  // Without a path only the overrides and the defaults answer; no file is read.
  if (path_.isEmpty()) return defaultValue;
  return ReadProfileString(path_, SettingsSection(), key, defaultValue);
}

int SettingsValues::Int(const QString& key, int defaultValue) const {
  const auto it = overrides_.find(key.toLower());
  // Keys that are not overridden go to ReadProfileInt, so ParseStoredInt reads only the overrides.
  if (it == overrides_.end())
    return path_.isEmpty() ? defaultValue
                           : ReadProfileInt(path_, SettingsSection(), key, defaultValue);
  int value = 0;
  // A malformed override gives the default, not 0.
  return ParseStoredInt(it.value(), &value) ? value : defaultValue;
}

bool SettingsValues::Bool(const QString& key, bool defaultValue) const {
  // Any nonzero value is true; the default goes in as 1 or 0, so a missing or malformed key gives
  // it back unchanged.
  return Int(key, defaultValue ? 1 : 0) != 0;
}

ConfigControls ControlsFromSettings(const SettingsValues& v, uint8_t deviceVersion) {
  ConfigControls c;
  c.model = ItemOr(ModelItems(), v.Int("TYPE", 0), QStringLiteral("RS10型"));
  c.paramText = v.Text("E2", QStringLiteral("1"));
  c.baudText = ItemOr(BaudItems(), v.Int("BPS", 1), QStringLiteral("9600 BPS"));
  const int id = v.Int("ID", 0);
  // Stored ID 0 .. 19 shows as 1 .. 20, 20 shows an empty field, and anything else shows 1: ID 4
  // gives "5".
  c.idText =
      id == 20 ? QString() : (id >= 0 && id < 20 ? QString::number(id + 1) : QStringLiteral("1"));
  c.modbus = v.Bool("MODBUS", false);
  c.triggerIndex = v.Int("XH", 0);
  // An index outside the list becomes -1 before its text is looked up.
  if (c.triggerIndex < 0 || c.triggerIndex >= ItemCount(lstTriggerMode)) c.triggerIndex = -1;
  c.triggerText = ItemText(lstTriggerMode, c.triggerIndex);
  c.noSampleWhilePlaying = v.Bool("CY", false);
  c.powerIndex = v.Int("POWER", 0);
  if (c.powerIndex < 0 || c.powerIndex >= ItemCount(lstPowerMode)) c.powerIndex = -1;
  c.priority = v.Bool("QX", true);
  c.openStopAll = v.Bool("CLOSEKEEP", false);
  c.wireless = v.Bool("wireless", false);
  c.trSampling = v.Bool("TR_D", false);
  // The window loads "NOT_Key_Ctrl_Same" after "Key_Ctrl_Same": checking the per-channel button
  // unchecks the unified one, and unified is only what is checked at the end.
  c.unified = v.Bool("Key_Ctrl_Same", true) && !v.Bool("NOT_Key_Ctrl_Same", false);
  // Eight channels: the key names carry the suffixes 1 .. 8 and the arrays hold them at 0 .. 7.
  for (int n = 1; n <= 8; ++n) {
    int road = v.Int(QStringLiteral("BoxRoad%1").arg(n), 0);
    if (road < 0 || road >= ItemCount(lstRoadMode)) road = -1;
    c.roadIndex[n - 1] = road;
    c.roadText[n - 1] = ItemText(lstRoadMode, road);
    c.playNoKey[n - 1] = v.Bool(QStringLiteral("NoKey%1").arg(n), true);
    c.stop[n - 1] = v.Bool(QStringLiteral("Stop%1").arg(n), true);
    c.openStop[n - 1] = v.Bool(QStringLiteral("OPEN_STOP%1").arg(n), false);
  }
  // PARITY is taken as stored, without a range check.
  c.parityIndex = v.Int("PARITY", 0);
  c.deviceVersion = deviceVersion;
  return c;
}

std::vector<KeypadRow> KeypadRowsFromSettings(const SettingsValues& v) {
  std::vector<KeypadRow> rows;
  // One row for each n from 1 to kKeypadSettingRows; each cell falls back to that row's own
  // default.
  for (int n = 1; n <= kKeypadSettingRows; ++n) {
    rows.push_back({v.Text(KeypadPositionKey(n), KeypadPositionDefault(n)),
                    v.Text(KeypadValueKey(n), KeypadValueDefault(n)),
                    v.Text(KeypadTriggerKey(n), KeypadTriggerDefault(n))});
  }
  return rows;
}

}  // namespace qv
