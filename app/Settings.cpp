/*
 * Moves the settings between one section of the settings file and the window's controls. Each
 * SettingKey names a control, found by object name, and a kind: Index, Text or Bool. Load puts a
 * stored value into the control, and Stored reads the control back as text. Loading is split into
 * main, channel, keypad and language parts, and each part reads the section again. Saving gathers
 * every key into one list and writes it in a single call.
 */
#include "app/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

#include "app/LanguageTables.h"
#include "app/Paths.h"
#include "app/ProfileFile.h"
#include "app/SettingsKeys.h"

namespace qv {

namespace {

// An index outside the list leaves it without a selection. A list that had none keeps the
// text it shows (the designed "RS10型", "9600 BPS", "1"); one that had one loses its text too.
void SetIndex(QComboBox* box, int index) {
  // For example, a stored index of 5 on a three-item list falls through to the no-selection branch
  // below.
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
    // Auto-exclusive buttons refuse to uncheck the checked one directly, so exclusivity is
    // switched off for this one call and then restored.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
  }
}

void Load(QWidget* form, const SettingKey& k, const ProfileSection& file) {
  QWidget* control = form->findChild<QWidget*>(k.control);
  // A key whose control is not in the form is skipped, and that control keeps whatever it showed.
  if (!control) return;
  switch (k.kind) {
    case SettingKind::Index:
      if (auto* box = qobject_cast<QComboBox*>(control))
        SetIndex(box, file.Int(k.key, k.defaultInt));
      break;
    case SettingKind::Text: {
      const QString value = file.String(k.key, k.defaultText);
      if (auto* box = qobject_cast<QComboBox*>(control))
        box->setEditText(value);
      else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(value);
      break;
    }
    case SettingKind::Bool: {
      // The default is checked when defaultInt is nonzero.
      const bool on = file.Bool(k.key, k.defaultInt != 0);
      if (auto* radio = qobject_cast<QRadioButton*>(control))
        SetRadio(radio, on);
      else if (auto* box = qobject_cast<QCheckBox*>(control))
        box->setChecked(on);
      break;
    }
  }
}

QString Stored(const QWidget* form, const SettingKey& k) {
  // When the control is missing, control is null, the casts give null, and the key is saved as an
  // empty string.
  const QWidget* control = form->findChild<const QWidget*>(k.control);
  switch (k.kind) {
    case SettingKind::Index:
      if (auto* box = qobject_cast<const QComboBox*>(control))
        return QString::number(box->currentIndex());
      break;
    case SettingKind::Text:
      if (auto* box = qobject_cast<const QComboBox*>(control)) return box->currentText();
      if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
      break;
    case SettingKind::Bool:
      // QAbstractButton covers both radio buttons and check boxes.
      if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
      break;
  }
  return QString();
}

const SettingKey* MainKey(const QString& name) {
  // This is a linear search by key, and the first match wins. A save-order name with no key is
  // skipped by the caller.
  for (const SettingKey& k : MainSettingKeys())
    if (k.key == name) return &k;
  return nullptr;
}

// Every key with the value to save, in the save order: from the controls and the keypad rows,
// or from instead where it names the key.
ProfileValues SettingsToSave(const QWidget* form, const std::vector<KeypadRow>& keypad,
                             const QMap<QString, QString>& instead) {
  ProfileValues values;
  for (const QString& name : MainSaveOrder()) {
    if (const SettingKey* k = MainKey(name))
      values.emplace_back(k->key, instead.value(k->key, Stored(form, *k)));
  }
  for (const SettingKey& k : ChannelSettingKeys())
    values.emplace_back(k.key, instead.value(k.key, Stored(form, k)));
  // At most kKeypadSettingRows rows are saved, or fewer when keypad is shorter. Each row n,
  // counted from 1, gives three keys.
  for (int n = 1; n <= kKeypadSettingRows && n <= int(keypad.size()); ++n) {
    const KeypadRow& row = keypad[n - 1];
    values.emplace_back(KeypadPositionKey(n), row.position);
    values.emplace_back(KeypadValueKey(n), row.value);
    values.emplace_back(KeypadTriggerKey(n), row.trigger);
  }
  return values;
}

}  // namespace

QString SettingsPath() { return SettingsFile(); }

QString SettingsPathForMessages() { return QDir::toNativeSeparators(SettingsPath()); }

void LoadMainSettings(QWidget* form, const QString& path) {
  const ProfileSection file = ReadProfileSection(path, SettingsSection());
  for (const SettingKey& k : MainSettingKeys()) Load(form, k, file);
}

void LoadChannelSettings(QWidget* form, const QString& path) {
  const ProfileSection file = ReadProfileSection(path, SettingsSection());
  for (const SettingKey& k : ChannelSettingKeys()) Load(form, k, file);
}

std::vector<KeypadRow> LoadKeypadSettings(const QString& path) {
  const ProfileSection file = ReadProfileSection(path, SettingsSection());
  std::vector<KeypadRow> rows;
  // Always yields kKeypadSettingRows rows; a key missing from the file takes its row's default.
  for (int n = 1; n <= kKeypadSettingRows; ++n) {
    rows.push_back({file.String(KeypadPositionKey(n), KeypadPositionDefault(n)),
                    file.String(KeypadValueKey(n), KeypadValueDefault(n)),
                    file.String(KeypadTriggerKey(n), KeypadTriggerDefault(n))});
  }
  return rows;
}

int LoadLanguageSetting(const QString& path) {
  const int language = ReadProfileInt(path, SettingsSection(), LanguageKey(), kLanguageDefault);
  // Any stored value other than kChinese, including the default used for a missing key, loads as
  // English.
  return language == kChinese ? kChinese : kEnglish;
}

bool SaveSettings(const QString& path, const QWidget* form, const std::vector<KeypadRow>& keypad,
                  int language, QString* error, const QMap<QString, QString>& instead) {
  QString cause;
  ProfileValues values = SettingsToSave(form, keypad, instead);
  // The language goes last, after the keypad rows.
  values.emplace_back(LanguageKey(), QString::number(language));
  // One write for all keys: the file is replaced once, or left as it was.
  if (WriteProfileStrings(path, SettingsSection(), values, &cause)) return true;
  // The error names the path with native separators, and the cause follows on a second line.
  if (error)
    *error = QStringLiteral("Unable to write to %1\n%2").arg(QDir::toNativeSeparators(path), cause);
  return false;
}

}  // namespace qv
