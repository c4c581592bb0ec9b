// The settings file put into the window's controls and read back from them (window code). The
// file is "../VO_vaviz.INI" (relative to the current folder at each load and save) or, where
// the current folder's parent cannot take it, the user's configuration folder (SettingsFile in
// app/Paths.h); section "zenvo_vaviz", keys as app/SettingsKeys.h lists them.
//
// The main window calls these with itself as the form: the controls are found by object name,
// and the window does what lies between the steps (its width, the status text).
#pragma once

#include <QMap>
#include <QString>
#include <vector>

#include "config/ConfigRecord.h"

class QWidget;

namespace qv {

QString SettingsPath();             // the file as it is opened, chosen at each call
QString SettingsPathForMessages();  // the same in the platform's own form

// The main keys into the controls, with their rules running.
void LoadMainSettings(QWidget* form, const QString& path);
// The per-channel keys; loaded after the window width follows the radio keys.
void LoadChannelSettings(QWidget* form, const QString& path);
// The keypad map grid's rows 1 .. 32.
std::vector<KeypadRow> LoadKeypadSettings(const QString& path);

// The language kept in the file: kChinese or kEnglish, English for a missing or unknown value.
int LoadLanguageSetting(const QString& path);

// Writes every key from the controls, the keypad rows and the language to keep, in the save
// order, with one write of the file; a key named in instead gets that value rather than its
// control's. False when the file cannot be written, with the message for the error box ("Unable
// to write to <path>", the cause, and that the file is unchanged); the file is then as it was.
bool SaveSettings(const QString& path, const QWidget* form, const std::vector<KeypadRow>& keypad,
                  int language, QString* error, const QMap<QString, QString>& instead = {});

}  // namespace qv
