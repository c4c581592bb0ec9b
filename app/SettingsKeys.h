// The keys of the settings file: what the window keeps under each, how it is stored, its
// default and the control that holds it (by object name), in the orders the window loads and
// saves them. Plain data: the window applies it to its controls, the command line reads a
// station's file with it.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace qv {

// The one section of the settings file (and of the key files).
QString SettingsSection();

enum class SettingKind {
  Index,  // a list's selection, counted from 0; -1 for none
  Text,   // the text a box shows
  Bool    // a check box or radio button, 1 or 0
};

struct SettingKey {
  QString key;
  SettingKind kind;
  int defaultInt;       // Index and Bool
  QString defaultText;  // Text
  QString control;      // the control's object name
};

// The main keys (TYPE, COM, E2 ... NOT_Key_Ctrl_Same), in load order.
const std::vector<SettingKey>& MainSettingKeys();
// The per-channel keys, in load and save order: BoxRoad1..8, NoKey1..8, Stop1..8,
// OPEN_STOP1..8.
const std::vector<SettingKey>& ChannelSettingKeys();
// The main keys in save order.
QStringList MainSaveOrder();

// The keypad map grid's rows 1 .. 32, kept as "keyposition", "keyvalue" and "trigger" n.
constexpr int kKeypadSettingRows = 32;
QString KeypadPositionKey(int row);
QString KeypadValueKey(int row);
QString KeypadTriggerKey(int row);
// What a row holds without a stored value: position "0", value n, trigger "否".
QString KeypadPositionDefault(int row);
QString KeypadValueDefault(int row);
QString KeypadTriggerDefault(int row);

// The language the window shows, kept after every other key under a key of its own:
// 0 Chinese, 1 English. Without it (or with another value) the window shows English.
QString LanguageKey();
constexpr int kLanguageDefault = 1;

// Every key the window saves, in its save order.
QStringList SettingsKeys();

}  // namespace qv
