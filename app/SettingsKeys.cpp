/*
 * Builds the key tables that the window and the command line walk, each entry pairing a file key
 * with its storage kind, default and control object name. The main keys are a fixed list, the
 * channel keys are generated from four families numbered 1 to 8, and the keypad and language keys
 * are built from their row number or a fixed name. SettingsKeys chains them in save order: main
 * keys, channel keys, keypad rows, then the language.
 */
#include "app/SettingsKeys.h"

namespace qv {

QString SettingsSection() { return QStringLiteral("zenvo_vaviz"); }

const std::vector<SettingKey>& MainSettingKeys() {
  // A static local, built on the first call; the returned reference stays valid for the rest of
  // the run.
  static const std::vector<SettingKey> keys = {
      {"TYPE", SettingKind::Index, 0, {}, "ComboBoxTYPE"},
      {"COM", SettingKind::Text, 0, "COM1", "ComboBox1"},
      {"E2", SettingKind::Text, 0, "1", "Edit2"},
      {"BPS", SettingKind::Index, 1, {}, "ComboBox4"},
      {"ID", SettingKind::Index, 0, {}, "ComboBox3"},
      {"MODBUS", SettingKind::Bool, 0, {}, "CheckBox3"},
      {"XH", SettingKind::Index, 0, {}, "ComboBox2"},
      {"CY", SettingKind::Bool, 0, {}, "CheckBox1"},
      {"POWER", SettingKind::Index, 0, {}, "ComboBox5"},
      {"QX", SettingKind::Bool, 1, {}, "CheckBox4"},
      {"CLOSEKEEP", SettingKind::Bool, 0, {}, "CheckBox6"},
      {"wireless", SettingKind::Bool, 0, {}, "CheckBox10"},
      {"TR_D", SettingKind::Bool, 0, {}, "CheckBox11"},
      {"Key_Ctrl_Same", SettingKind::Bool, 1, {}, "RadioButton1"},
      {"NOT_Key_Ctrl_Same", SettingKind::Bool, 0, {}, "RadioButton2"},
  };
  return keys;
}

const std::vector<SettingKey>& ChannelSettingKeys() {
  // The lambda runs once and yields 4 families times 8 = 32 keys, family by family:
  // BoxRoad1..BoxRoad8, then NoKey1 and so on.
  static const std::vector<SettingKey> keys = [] {
    struct Family {
      const char* key;
      SettingKind kind;
      int defaultInt;
      const char* control;
    };
    const Family families[] = {
        {"BoxRoad", SettingKind::Index, 0, "ComboBoxRoad"},
        {"NoKey", SettingKind::Bool, 1, "CheckBoxPlayNoKey"},
        {"Stop", SettingKind::Bool, 1, "CheckBox_Stop"},
        {"OPEN_STOP", SettingKind::Bool, 0, "OPEN_STOP"},
    };
    std::vector<SettingKey> all;
    // Key and control get the same number: "Stop3" pairs with "CheckBox_Stop3", and an OPEN_STOP
    // key's control name equals the key.
    for (const Family& f : families)
      for (int n = 1; n <= 8; ++n)
        all.push_back({QString::fromLatin1(f.key) + QString::number(n),
                       f.kind,
                       f.defaultInt,
                       {},
                       QString::fromLatin1(f.control) + QString::number(n)});
    return all;
  }();
  return keys;
}

// Holds the same fifteen keys as MainSettingKeys with E2 moved to the front, so a key added to one
// list belongs in the other too.
QStringList MainSaveOrder() {
  return {"E2",        "TYPE",     "COM",  "BPS",           "ID",
          "MODBUS",    "XH",       "CY",   "POWER",         "QX",
          "CLOSEKEEP", "wireless", "TR_D", "Key_Ctrl_Same", "NOT_Key_Ctrl_Same"};
}

QString KeypadPositionKey(int row) { return QStringLiteral("keyposition%1").arg(row); }
QString KeypadValueKey(int row) { return QStringLiteral("keyvalue%1").arg(row); }
QString KeypadTriggerKey(int row) { return QStringLiteral("trigger%1").arg(row); }
QString KeypadPositionDefault(int) { return QStringLiteral("0"); }
// A row's value defaults to its own number: row 7 gives "7".
QString KeypadValueDefault(int row) { return QString::number(row); }
QString KeypadTriggerDefault(int) { return QStringLiteral("否"); }

QString LanguageKey() { return QStringLiteral("LANGUAGE"); }

// Each keypad row adds position, value and trigger in that order, so the list holds 15 + 32 + 96 +
// 1 = 144 keys.
QStringList SettingsKeys() {
  QStringList keys = MainSaveOrder();
  for (const SettingKey& k : ChannelSettingKeys()) keys << k.key;
  for (int n = 1; n <= kKeypadSettingRows; ++n)
    keys << KeypadPositionKey(n) << KeypadValueKey(n) << KeypadTriggerKey(n);
  keys << LanguageKey();
  return keys;
}

}  // namespace qv
