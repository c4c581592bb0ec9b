// What Set sends for a settings file, without a window: the window's keys (as it saves them)
// read into the same plain struct the window fills from its controls. The command line
// configures modules from the file a station's window saved, or from KEY=VALUE pairs.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

#include "app/SettingsKeys.h"
#include "config/ConfigRecord.h"

namespace qv {

// The settings file's value for each key, the overrides winning (keys compared ignoring
// case). Values are read as the window reads them: indexes and Booleans as whole numbers
// (decimal, "0x", "$"), defaults where a key is missing or malformed.
class SettingsValues {
 public:
  // path may be empty: the defaults and the overrides only.
  SettingsValues(const QString& path, const QMap<QString, QString>& overrides);
  QString Text(const QString& key, const QString& defaultValue) const;
  int Int(const QString& key, int defaultValue) const;
  bool Bool(const QString& key, bool defaultValue) const;

 private:
  QString path_;
  QMap<QString, QString> overrides_;  // keys in lower case
};

// The controls as the window shows them after loading these settings. The parity is not in
// the window's file: the key "PARITY" (0 None, 1 Odd, 2 Even, 3 Mark, 4 Space) may give it.
ConfigControls ControlsFromSettings(const SettingsValues& values, uint8_t deviceVersion);
// Keypad grid rows 1 .. 32 ("keyposition", "keyvalue", "trigger" n).
std::vector<KeypadRow> KeypadRowsFromSettings(const SettingsValues& values);

// The items of the model list ("TYPE") and of the baud rate list ("BPS"), in stored order.
const QStringList& ModelItems();
const QStringList& BaudItems();

}  // namespace qv
