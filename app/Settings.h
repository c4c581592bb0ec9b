// The settings file: the window's choices from one run to the next, in "../VO_vaviz.INI"
// (relative to the current folder at each load and save) or, where the current folder's parent
// cannot take it, in the user's configuration folder (SettingsFile in app/Paths.h); section
// "zenvo_vaviz", one profile call per key in a fixed order.
#pragma once

#include <QString>

class TForm_main;
class TForm2;

namespace qv {

QString SettingsPath();             // the file as it is opened, chosen at each call
QString SettingsPathForMessages();  // the same in the platform's own form

// Puts every stored value (or its default) into the controls, with their rules running, the
// window width before the per-channel keys, and the keypad grid rows 1 .. 32 last.
void LoadSettings(TForm_main* form, TForm2* keypad);
// Writes every key from the controls. False at the first refused write (later keys are not
// written), with the message for the error box.
bool SaveSettings(TForm_main* form, TForm2* keypad, QString* error);

}  // namespace qv
