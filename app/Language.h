// The language tables' texts put into the main window's controls (window code).
#pragma once

#include "app/LanguageTables.h"

class QWidget;

namespace qv {

// First step of every activation of the main window: title, the captions that have a row, and
// the three refilled lists, which are left without a selection and with an empty text until the
// settings are loaded. Controls are found by object name; Label1 is left alone.
void ApplyLanguage(QWidget* formMain);
void ApplyLanguage(QWidget* formMain, int language);

// ApplyLanguage on a window in use, which loses nothing: each refilled list keeps its selection
// (now in the new language) and a text typed over it, and a status text of Label1 that the
// tables hold is shown in the new language. A status they lack ("1_seeking" ...) stays as it is.
void SwitchLanguage(QWidget* formMain, int language);

}  // namespace qv
