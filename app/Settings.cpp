#include "app/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

#include "app/LanguageTables.h"
#include "app/Paths.h"
#include "app/ProfileFile.h"
#include "app/Recorder.h"
#include "config/Unit2.h"
#include "ui_Recorder.h"

namespace qv {

namespace {

const QString kSection = QStringLiteral("zenvo_vaviz");
constexpr int kKeypadRows = 32;

enum class Kind { Index, Text, Bool };

// One stored control: its key, how it is stored, its default and the control (by name).
struct Key {
  const char* key;
  Kind kind;
  int defaultInt;
  const char* defaultText;
  const char* control;
};

// In load order.
const Key kMainKeys[] = {
    {"TYPE", Kind::Index, 0, nullptr, "ComboBoxTYPE"},
    {"COM", Kind::Text, 0, "COM1", "ComboBox1"},
    {"E2", Kind::Text, 0, "1", "Edit2"},
    {"BPS", Kind::Index, 1, nullptr, "ComboBox4"},
    {"ID", Kind::Index, 0, nullptr, "ComboBox3"},
    {"MODBUS", Kind::Bool, 0, nullptr, "CheckBox3"},
    {"XH", Kind::Index, 0, nullptr, "ComboBox2"},
    {"CY", Kind::Bool, 0, nullptr, "CheckBox1"},
    {"POWER", Kind::Index, 0, nullptr, "ComboBox5"},
    {"QX", Kind::Bool, 1, nullptr, "CheckBox4"},
    {"CLOSEKEEP", Kind::Bool, 0, nullptr, "CheckBox6"},
    {"wireless", Kind::Bool, 0, nullptr, "CheckBox10"},
    {"TR_D", Kind::Bool, 0, nullptr, "CheckBox11"},
    {"Key_Ctrl_Same", Kind::Bool, 1, nullptr, "RadioButton1"},
    {"NOT_Key_Ctrl_Same", Kind::Bool, 0, nullptr, "RadioButton2"},
};

// The per-channel keys, in load and save order: BoxRoad1..8, NoKey1..8, Stop1..8, OPEN_STOP1..8.
struct ChannelKey {
  const char* key;
  Kind kind;
  int defaultInt;
  const char* control;
};
const ChannelKey kChannelKeys[] = {
    {"BoxRoad", Kind::Index, 0, "ComboBoxRoad"},
    {"NoKey", Kind::Bool, 1, "CheckBoxPlayNoKey"},
    {"Stop", Kind::Bool, 1, "CheckBox_Stop"},
    {"OPEN_STOP", Kind::Bool, 0, "OPEN_STOP"},
};

// The save order of the main keys.
const char* const kSaveOrder[] = {
    "E2",        "TYPE",     "COM",  "BPS",           "ID",
    "MODBUS",    "XH",       "CY",   "POWER",         "QX",
    "CLOSEKEEP", "wireless", "TR_D", "Key_Ctrl_Same", "NOT_Key_Ctrl_Same"};

// An index outside the list leaves it without a selection. A list that had none keeps the
// text it shows (the designed "RS10型", "9600 BPS", "1"); one that had one loses its text too.
void SetIndex(QComboBox* box, int index) {
  if (index >= 0 && index < box->count()) {
    box->setCurrentIndex(index);
    return;
  }
  const bool hadSelection = box->currentIndex() >= 0;
  const QString text = box->currentText();
  box->setCurrentIndex(-1);
  box->setEditText(hadSelection ? QString() : text);
}

// Checking a radio button unchecks its partner and runs its rule; unchecking runs none, and
// may leave both unchecked.
void SetRadio(QRadioButton* button, bool on) {
  if (on) {
    button->setChecked(true);
  } else if (button->isChecked()) {
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
  }
}

void Load(QWidget* control, Kind kind, const QString& key, int defaultInt,
          const QString& defaultText) {
  const QString path = SettingsPath();
  switch (kind) {
    case Kind::Index:
      SetIndex(qobject_cast<QComboBox*>(control), ReadProfileInt(path, kSection, key, defaultInt));
      break;
    case Kind::Text: {
      const QString value = ReadProfileString(path, kSection, key, defaultText);
      if (auto* box = qobject_cast<QComboBox*>(control))
        box->setEditText(value);
      else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(value);
      break;
    }
    case Kind::Bool: {
      const bool on = ReadProfileBool(path, kSection, key, defaultInt != 0);
      if (auto* radio = qobject_cast<QRadioButton*>(control))
        SetRadio(radio, on);
      else if (auto* box = qobject_cast<QCheckBox*>(control))
        box->setChecked(on);
      break;
    }
  }
}

QString Stored(QWidget* control, Kind kind) {
  switch (kind) {
    case Kind::Index:
      return QString::number(qobject_cast<QComboBox*>(control)->currentIndex());
    case Kind::Text:
      if (auto* box = qobject_cast<QComboBox*>(control)) return box->currentText();
      return qobject_cast<QLineEdit*>(control)->text();
    case Kind::Bool:
      return qobject_cast<QAbstractButton*>(control)->isChecked() ? QStringLiteral("1")
                                                                  : QStringLiteral("0");
  }
  return QString();
}

QWidget* Control(TForm_main* form, const QString& name) { return form->findChild<QWidget*>(name); }

}  // namespace

QString SettingsPath() { return SettingsFile(); }

QString SettingsPathForMessages() { return QDir::toNativeSeparators(SettingsPath()); }

void LoadSettings(TForm_main* form, TForm2* keypad) {
  for (const Key& k : kMainKeys) {
    Load(Control(form, QString::fromLatin1(k.control)), k.kind, QString::fromLatin1(k.key),
         k.defaultInt, k.defaultText ? QString::fromUtf8(k.defaultText) : QString());
  }
  form->SetOuterWidth(form->ui()->RadioButton1->isChecked() ? TForm_main::kWidthUnified
                                                            : TForm_main::kWidthFull);
  for (const ChannelKey& k : kChannelKeys) {
    for (int n = 1; n <= 8; ++n) {
      Load(Control(form, QString::fromLatin1(k.control) + QString::number(n)), k.kind,
           QString::fromLatin1(k.key) + QString::number(n), k.defaultInt, QString());
    }
  }
  form->ShowNotConnected();
  if (!keypad) return;
  const QString path = SettingsPath();
  for (int n = 1; n <= kKeypadRows; ++n) {
    const QString num = QString::number(n);
    keypad->SetCell(n, 0, ReadProfileString(path, kSection, "keyposition" + num, "0"));
    keypad->SetCell(n, 1, ReadProfileString(path, kSection, "keyvalue" + num, num));
    keypad->SetCell(n, 2, ReadProfileString(path, kSection, "trigger" + num, QStringLiteral("否")));
  }
}

bool SaveSettings(TForm_main* form, TForm2* keypad, QString* error) {
  const QString path = SettingsPath();
  auto write = [&](const QString& key, const QString& value) {
    QString why;
    if (WriteProfileString(path, kSection, key, value, &why)) return true;
    if (error) *error = QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path));
    return false;
  };
  for (const char* name : kSaveOrder) {
    const Key* k = nullptr;
    for (const Key& candidate : kMainKeys)
      if (qstrcmp(candidate.key, name) == 0) k = &candidate;
    if (!write(QString::fromLatin1(k->key),
               Stored(Control(form, QString::fromLatin1(k->control)), k->kind)))
      return false;
  }
  for (const ChannelKey& k : kChannelKeys) {
    for (int n = 1; n <= 8; ++n) {
      if (!write(
              QString::fromLatin1(k.key) + QString::number(n),
              Stored(Control(form, QString::fromLatin1(k.control) + QString::number(n)), k.kind)))
        return false;
    }
  }
  if (!keypad) return true;
  for (int n = 1; n <= kKeypadRows; ++n) {
    const QString num = QString::number(n);
    if (!write("keyposition" + num, keypad->Cell(n, 0)) ||
        !write("keyvalue" + num, keypad->Cell(n, 1)) || !write("trigger" + num, keypad->Cell(n, 2)))
      return false;
  }
  return true;
}

}  // namespace qv
