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

}  // namespace qv
