#include "app/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPair>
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

void Load(QWidget* form, const SettingKey& k, const QString& path) {
  QWidget* control = form->findChild<QWidget*>(k.control);
  if (!control) return;
  const QString section = SettingsSection();
  switch (k.kind) {
    case SettingKind::Index:
      if (auto* box = qobject_cast<QComboBox*>(control))
        SetIndex(box, ReadProfileInt(path, section, k.key, k.defaultInt));
      break;
    case SettingKind::Text: {
      const QString value = ReadProfileString(path, section, k.key, k.defaultText);
      if (auto* box = qobject_cast<QComboBox*>(control))
        box->setEditText(value);
      else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(value);
      break;
    }
    case SettingKind::Bool: {
      const bool on = ReadProfileBool(path, section, k.key, k.defaultInt != 0);
      if (auto* radio = qobject_cast<QRadioButton*>(control))
        SetRadio(radio, on);
      else if (auto* box = qobject_cast<QCheckBox*>(control))
        box->setChecked(on);
      break;
    }
  }
}

QString Stored(const QWidget* form, const SettingKey& k) {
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
      if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
      break;
  }
  return QString();
}

const SettingKey* MainKey(const QString& name) {
  for (const SettingKey& k : MainSettingKeys())
    if (k.key == name) return &k;
  return nullptr;
}

}  // namespace

QString SettingsPath() { return SettingsFile(); }

QString SettingsPathForMessages() { return QDir::toNativeSeparators(SettingsPath()); }

void LoadMainSettings(QWidget* form, const QString& path) {
  for (const SettingKey& k : MainSettingKeys()) Load(form, k, path);
}

void LoadChannelSettings(QWidget* form, const QString& path) {
  for (const SettingKey& k : ChannelSettingKeys()) Load(form, k, path);
}

std::vector<KeypadRow> LoadKeypadSettings(const QString& path) {
  const QString section = SettingsSection();
  std::vector<KeypadRow> rows;
  for (int n = 1; n <= kKeypadSettingRows; ++n) {
    rows.push_back({ReadProfileString(path, section, KeypadPositionKey(n), KeypadPositionDefault(n)),
                    ReadProfileString(path, section, KeypadValueKey(n), KeypadValueDefault(n)),
                    ReadProfileString(path, section, KeypadTriggerKey(n), KeypadTriggerDefault(n))});
  }
  return rows;
}

int LoadLanguageSetting(const QString& path) {
  const int language = ReadProfileInt(path, SettingsSection(), LanguageKey(), kLanguageDefault);
  return language == kChinese ? kChinese : kEnglish;
}

bool SaveSettings(const QString& path, const QWidget* form, const std::vector<KeypadRow>& keypad,
                  int language, QString* error) {
  QList<QPair<QString, QString>> values;
  for (const QString& name : MainSaveOrder()) {
    if (const SettingKey* k = MainKey(name)) values.append({k->key, Stored(form, *k)});
  }
  for (const SettingKey& k : ChannelSettingKeys()) values.append({k.key, Stored(form, k)});
  for (int n = 1; n <= kKeypadSettingRows && n <= int(keypad.size()); ++n) {
    const KeypadRow& row = keypad[n - 1];
    values.append({KeypadPositionKey(n), row.position});
    values.append({KeypadValueKey(n), row.value});
    values.append({KeypadTriggerKey(n), row.trigger});
  }
  values.append({LanguageKey(), QString::number(language)});
  for (const auto& [key, value] : values) {
    if (!WriteProfileString(path, SettingsSection(), key, value)) {
      if (error)
        *error = QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path));
      return false;
    }
  }
  return true;
}

}  // namespace qv
