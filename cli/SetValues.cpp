/*
 * Turns each --set KEY=VALUE into the value the settings file stores, and checks --model, settings
 * files and key files before anything is sent. Find and FindFamily match a key, case ignored,
 * against SettingsKeys() plus PARITY, and build a Spec whose Kind decides both how Take parses a
 * value and how Allowed describes what it takes. StoredSetValue joins the two, and ParseSetPairs
 * collects the results into SetOverrides, keeping the device ID apart and applying the
 * radio-button rule. SetKeysHelp builds its lines from the same specs, so help text and checks
 * cannot drift apart. The file checks read one section through ReadProfileString and refuse a file
 * in which no expected key is present.
 */
#include "cli/SetValues.h"

#include <QFile>
#include <QRegularExpression>
#include <optional>

#include "app/LanguageTables.h"
#include "app/ProfileFile.h"
#include "app/SettingsKeys.h"
#include "config/ConfigRecord.h"
#include "config/KeyTable.h"
#include "config/SettingsConfig.h"

namespace qv::cli {

namespace {

// Each Spec has one Kind; Take switches on it to parse a value and Allowed switches on it to
// describe the values taken.
enum class Kind {
  List,         // a drop-down list whose items are not numbers: a text or the position
  Baud,         // the baud list: the number shown
  DeviceId,     // the device ID itself
  Check,        // a check box or radio button
  AnyText,      // kept by the window, never sent (the port name)
  Param,        // hexadecimal byte pairs of the special functions
  KeyPosition,  // keypad grid, column 0
  KeyValue,     // keypad grid, column 1
  KeyTrigger,   // keypad grid, column 2
};

// For Baud, english holds the baud list's items, and the number is their first word. For TYPE and
// PARITY, chinese is empty, so Take matches only the English items.
struct Spec {
  QString key;  // as the settings file spells it
  Kind kind;
  QString meaning;
  // List: the items in English and in Chinese (Chinese may be empty: the items are the same).
  QStringList english, chinese;
};

const QStringList kParities = {"None", "Odd", "Even", "Mark", "Space"};
constexpr int kMaxDeviceId = 63;  // six bits; the two above carry the parity
// Take accepts 0 … 32 inclusive, and 0 (or a blank) marks an unused row.
constexpr int kKeypadPositions = 32;

// Text compared as the user may type it: no blanks, any case.
QString Squeezed(const QString& s) {
  QString out;
  for (const QChar c : s)
    if (!c.isSpace()) out += c;
  return out.toCaseFolded();
}

// Base 10 only, after trimming: "0x10", "1.5" and an empty text all fail.
bool WholeNumber(const QString& text, int* value) {
  bool ok = false;
  *value = text.trimmed().toInt(&ok, 10);
  return ok;
}

// Any other word, the empty text included, gives nullopt, and the caller refuses the value.
std::optional<bool> CheckWord(const QString& value) {
  const QString v = value.trimmed().toLower();
  if (v == "1" || v == "on" || v == "yes") return true;
  if (v == "0" || v == "off" || v == "no") return false;
  return std::nullopt;
}

// Declared ahead because Find calls it and it is defined below Find.
std::optional<Spec> FindFamily(const QString& key);

// The key's spec, the name matched ignoring case; "channel n" and "row n" name its number.
std::optional<Spec> Find(const QString& key) {
  std::optional<Spec> s = FindFamily(key);
  if (!s) return s;
  // This counts the trailing digits after the last non-digit. "BoxRoad3" has size 8 and its last
  // non-digit at index 6, so 8 − 6 − 1 = 1 digit, and n is "3". "keyposition12" gives 2 digits.
  // "BPS" gives 0, and its meaning is left as it is.
  const qsizetype digits = s->key.size() - s->key.lastIndexOf(QRegularExpression("\\D")) - 1;
  if (digits > 0) {
    const QString n = s->key.right(digits);
    s->meaning.replace(QLatin1String("channel n"), QStringLiteral("channel ") + n)
        .replace(QLatin1String("row n"), QStringLiteral("row ") + n);
  }
  return s;
}

// The same, channel and row numbers as "n".
std::optional<Spec> FindFamily(const QString& key) {
  // PARITY is added because the window does not store it but --set takes it.
  QStringList known = SettingsKeys();
  known << QStringLiteral("PARITY");
  QString name;
  // The trimmed key is compared; name keeps the spelling of the known key, which becomes the
  // canonical key.
  for (const QString& k : known)
    if (k.compare(key.trimmed(), Qt::CaseInsensitive) == 0) name = k;
  if (name.isEmpty()) return std::nullopt;

  // Both languages come from the same ItemList, so an item has the same position in each.
  auto list = [&](const QString& meaning, ItemList l) {
    return Spec{name, Kind::List, meaning, Items(l, 1), Items(l, 0)};
  };
  auto check = [&](const QString& meaning) { return Spec{name, Kind::Check, meaning, {}, {}}; };
  // Exact names are tested before the startsWith families. SetKeysHelp dereferences the result
  // unchecked, so every key it passes must reach one of these branches.
  if (name == "TYPE")
    return Spec{
        name, Kind::List, "the model: its memory, and flags some models set", ModelItems(), {}};
  if (name == "COM") return Spec{name, Kind::AnyText, "the port the window uses; not sent", {}, {}};
  if (name == "E2")
    return Spec{name,
                Kind::Param,
                "the parameter bytes of custom2 (channel 1) and custom4 (unified)",
                {},
                {}};
  if (name == "BPS")
    return Spec{
        name, Kind::Baud, "the baud rate of the module's own UART/RS-485 line", BaudItems(), {}};
  if (name == "ID") return Spec{name, Kind::DeviceId, "the module's device ID", {}, {}};
  if (name == "PARITY")
    return Spec{name,
                Kind::List,
                "the parity of the module's own line, which the window does not store",
                kParities,
                {}};
  if (name == "MODBUS") return check("MODBUS RTU operation");
  if (name == "XH") return list("the unified trigger mode", lstTriggerMode);
  if (name == "CY") return check("no sampling while playing, unified setting");
  if (name == "POWER") return list("the power mode", lstPowerMode);
  if (name == "QX") return check("priority play, unified setting");
  if (name == "CLOSEKEEP") return check("stop at once when the contact opens");
  if (name == "wireless") return check("the wireless remote on; the key table comes from --keys");
  if (name == "TR_D") return check("T/R sampling: KXA200, and KXA100 and RT10 from firmware 0x18");
  if (name == "Key_Ctrl_Same")
    return check("the unified setting; 1 also unchecks the per-channel one");
  if (name == "NOT_Key_Ctrl_Same")
    return check(
        "the per-channel setting, read after Key_Ctrl_Same; 1 also unchecks the unified one");
  if (name.startsWith("BoxRoad"))
    return list("the trigger mode of channel n, 8 being channels 8/9", lstRoadMode);
  if (name.startsWith("NoKey")) return check("channel n: no sampling while playing");
  if (name.startsWith("OPEN_STOP")) return check("channel n: stop when the contact opens");
  if (name.startsWith("Stop")) return check("channel n: priority play");
  if (name.startsWith("keyposition"))
    return Spec{name, Kind::KeyPosition, "keypad map row n: the key position", {}, {}};
  if (name.startsWith("keyvalue"))
    return Spec{name, Kind::KeyValue, "keypad map row n: the key value", {}, {}};
  if (name.startsWith("trigger"))
    return Spec{name, Kind::KeyTrigger, "keypad map row n: the trigger mark", {}, {}};
  // A known key with no branch here is reported by StoredSetValue as unknown.
  return std::nullopt;
}

// The numbers of the baud list ("115200" of "115200 BPS").
QString BaudNumber(const QString& item) { return item.section(QLatin1Char(' '), 0, 0); }

// What a key takes, in lines, for messages and help.
QStringList Allowed(const Spec& s) {
  // For List, the first line gives the highest position, e.g. "0 … 4" for PARITY. Each item line
  // then shows its position, and also its Chinese text when that differs.
  switch (s.kind) {
    case Kind::List: {
      QStringList lines;
      lines << QStringLiteral("the position (0 … %1) or the text of an item:")
                   .arg(s.english.size() - 1);
      for (int i = 0; i < s.english.size(); ++i) {
        QString line = QStringLiteral("%1  %2").arg(i, 2).arg(s.english[i]);
        if (i < s.chinese.size() && s.chinese[i] != s.english[i])
          line += QStringLiteral("  |  ") + s.chinese[i];
        lines << line;
      }
      return lines;
    }
    // One line of bare numbers, e.g. "115200" for the item "115200 BPS".
    case Kind::Baud: {
      QStringList numbers;
      for (const QString& item : s.english) numbers << BaudNumber(item);
      return {numbers.join(QStringLiteral(", ")) + QStringLiteral(" (\"BPS\" may follow)")};
    }
    case Kind::DeviceId:
      return {QStringLiteral("the ID itself, 0 … %1 (the window's list shows 1 … 20)")
                  .arg(kMaxDeviceId)};
    case Kind::Check:
      return {QStringLiteral("1, on or yes; 0, off or no")};
    case Kind::AnyText:
      return {QStringLiteral("any text")};
    case Kind::Param:
      return {QStringLiteral("up to %1 bytes as hexadecimal pairs, blanks between them (\"12 34\")")
                  .arg(kCustom2ParamBytes)};
    case Kind::KeyPosition:
      return {QStringLiteral("0 … %1 (0 or nothing: the row is not used)").arg(kKeypadPositions)};
    case Kind::KeyValue:
      return {QStringLiteral("0 … 255")};
    case Kind::KeyTrigger:
      return {QStringLiteral("是 or 否 (also yes/no, on/off, 1/0)")};
  }
  // Reached only for a value outside the enumerators.
  return {};
}

// Writes stored only when it returns true; every refusal returns before any assignment.
bool Take(const Spec& s, const QString& value, QString* stored) {
  int n = 0;
  switch (s.kind) {
    // Text is matched before numbers, so an item whose text is a digit wins over that position.
    // PARITY "even" squeezes to match "Even" at index 2 and is stored as "2"; "3" matches no text
    // and is stored as position 3.
    case Kind::List:
      for (const QStringList* items : {&s.english, &s.chinese})
        for (int i = 0; i < items->size(); ++i)
          if (Squeezed(value) == Squeezed((*items)[i])) {
            *stored = QString::number(i);
            return true;
          }
      if (WholeNumber(value, &n) && n >= 0 && n < s.english.size()) {
        *stored = QString::number(n);
        return true;
      }
      return false;
    case Kind::Baud: {
      // "115200 BPS" squeezes to "115200bps", which is chopped to "115200" and compared with each
      // item's number. The stored value is the list position. An empty value, or "bps" alone,
      // matches nothing.
      QString v = Squeezed(value);
      if (v.endsWith(QLatin1String("bps"))) v.chop(3);
      for (int i = 0; i < s.english.size(); ++i)
        if (!v.isEmpty() && v == BaudNumber(s.english[i])) {
          *stored = QString::number(i);
          return true;
        }
      return false;
    }
    // The ID itself is stored, not a list position; ParseSetPairs moves it to deviceId.
    case Kind::DeviceId:
      if (!WholeNumber(value, &n) || n < 0 || n > kMaxDeviceId) return false;
      *stored = QString::number(n);
      return true;
    case Kind::Check: {
      const std::optional<bool> on = CheckWord(value);
      if (!on) return false;
      *stored = *on ? QStringLiteral("1") : QStringLiteral("0");
      return true;
    }
    case Kind::AnyText:
      *stored = value;
      return true;
    case Kind::Param:
      // Only spaces and hexadecimal digits pass; a tab or a non-Latin character is refused. The
      // byte count is checked only after that.
      for (const QChar c : value)
        if (c != u' ' && !isxdigit(c.toLatin1())) return false;
      if (HexByteCount(value) > kCustom2ParamBytes) return false;
      *stored = value.trimmed();
      return true;
    case Kind::KeyPosition:
      // A blank value stores an empty string, which marks the row as unused.
      if (value.trimmed().isEmpty()) {
        *stored = QString();
        return true;
      }
      if (!WholeNumber(value, &n) || n < 0 || n > kKeypadPositions) return false;
      *stored = QString::number(n);
      return true;
    case Kind::KeyValue:
      if (!WholeNumber(value, &n) || n < 0 || n > 255) return false;
      *stored = QString::number(n);
      return true;
    // Whatever form is given, the value is stored as 是 or 否, the words the file keeps.
    case Kind::KeyTrigger: {
      const QString v = value.trimmed();
      std::optional<bool> on = CheckWord(v);
      if (v == QStringLiteral("是")) on = true;
      if (v == QStringLiteral("否")) on = false;
      if (!on) return false;
      *stored = *on ? QStringLiteral("是") : QStringLiteral("否");
      return true;
    }
  }
  return false;
}

// Present in the file: a value other than the one a missing key gives.
bool Has(const QString& path, const QString& section, const QString& key) {
  // The control character makes the default unlike any real value, so a key present with an empty
  // value still counts as present.
  static const QString absent = QStringLiteral("\x01absent");
  return ReadProfileString(path, section, key, absent) != absent;
}

// A file of 16-bit characters (UTF-16 without a byte-order mark reads as no text at all).
bool LooksUtf16(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(512);
  return head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") || head.contains('\0');
}

}  // namespace

// canonicalKey is set as soon as the key is known, even when the value is then refused. The reason
// joins the allowed lines with an indented line break.
bool StoredSetValue(const QString& key, const QString& value, QString* canonicalKey,
                    QString* stored, QString* why) {
  const std::optional<Spec> s = Find(key);
  if (!s) {
    *why = QStringLiteral(
               "unknown key '%1' (the keys of the window's settings file, and PARITY; "
               "qv_cli set --help lists them)")
               .arg(key);
    return false;
  }
  *canonicalKey = s->key;
  if (Take(*s, value, stored)) return true;
  *why = QStringLiteral("%1 does not take '%2'. %1 is %3; it takes %4")
             .arg(s->key, value, s->meaning, Allowed(*s).join(QStringLiteral("\n    ")));
  return false;
}

// out is not cleared first; a pair that fails leaves the earlier pairs in it. A later pair for the
// same key overwrites through insert.
bool ParseSetPairs(const QStringList& pairs, SetOverrides* out, QString* why) {
  QStringList radios;  // the radio keys given, in order
  for (const QString& pair : pairs) {
    const int eq = pair.indexOf(QLatin1Char('='));
    // Refuses a pair with no '=' (index −1) as well as an empty key ("=5"). The split is at the
    // first '=', so a value may itself contain '='.
    if (eq <= 0) {
      *why = QStringLiteral("--set %1: expected KEY=VALUE").arg(pair);
      return false;
    }
    QString key, stored, reason;
    if (!StoredSetValue(pair.left(eq), pair.mid(eq + 1), &key, &stored, &reason)) {
      *why = QStringLiteral("--set %1: %2").arg(pair, reason);
      return false;
    }
    if (key == QLatin1String("ID")) {
      out->deviceId = stored;
      continue;
    }
    out->stored.insert(key, stored);
    // endsWith catches both Key_Ctrl_Same and NOT_Key_Ctrl_Same.
    if (key.endsWith(QLatin1String("Key_Ctrl_Same"))) radios << key;
  }
  // Checking one of the two radio buttons unchecks the other, as a click in the window does;
  // unchecking one leaves the other as the settings file has it.
  const QString unified = QStringLiteral("Key_Ctrl_Same");
  const QString perChannel = QStringLiteral("NOT_Key_Ctrl_Same");
  // This applies only when exactly one of the two is given. Key_Ctrl_Same=1 alone adds
  // NOT_Key_Ctrl_Same=0, and Key_Ctrl_Same=0 alone adds nothing. When both are given, both keep
  // their given values.
  if (radios.contains(unified) != radios.contains(perChannel)) {
    const QString given = radios.contains(unified) ? unified : perChannel;
    const QString other = given == unified ? perChannel : unified;
    if (out->stored.value(given) == QLatin1String("1")) out->stored.insert(other, "0");
  }
  return true;
}

const std::vector<SetKeyHelp>& SetKeysHelp() {
  // Built once, on the first call. PARITY is listed just before ID, and each family is shown once,
  // through its first member.
  static const std::vector<SetKeyHelp> help = [] {
    std::vector<SetKeyHelp> all;
    auto add = [&](const QString& shown, const QString& key) {
      const Spec s = *FindFamily(key);
      all.push_back({shown, s.meaning, Allowed(s)});
    };
    for (const QString& k : MainSaveOrder()) {
      if (k == QLatin1String("ID")) add(QStringLiteral("PARITY"), QStringLiteral("PARITY"));
      add(k, k);
    }
    for (const char* family : {"BoxRoad", "NoKey", "Stop", "OPEN_STOP"})
      add(QStringLiteral("%1n, n = 1 … 8").arg(QLatin1String(family)),
          QLatin1String(family) + QStringLiteral("1"));
    for (const char* family : {"keyposition", "keyvalue", "trigger"})
      add(QStringLiteral("%1n, n = 1 … 32").arg(QLatin1String(family)),
          QLatin1String(family) + QStringLiteral("1"));
    return all;
  }();
  return help;
}

QString SetKeysHelpText() {
  QString text = QStringLiteral(
      "\nKeys (case does not matter), what each means and what it takes; an item's text may be\n"
      "given in English or Chinese, with any case and blanks:\n");
  for (const SetKeyHelp& h : SetKeysHelp()) {
    // Keys are left-aligned in 18 columns, and each value line is indented past that column.
    text += QStringLiteral("  %1  %2\n").arg(h.keys, -18).arg(h.meaning);
    for (const QString& v : h.values)
      text += QStringLiteral("  %1    %2\n").arg(QString(), -18).arg(v);
  }
  return text;
}

// The model is returned as the device list spells it, whatever case or blanks were typed.
bool CheckModel(const QString& text, QString* model, QString* why) {
  for (const QString& m : ModelItems())
    if (Squeezed(text) == Squeezed(m)) {
      *model = m;
      return true;
    }
  *why = QStringLiteral("--model %1: not a model of the device list (%2)")
             .arg(text, ModelItems().join(QStringLiteral(", ")));
  return false;
}

// One present key is enough; the values are read and checked later, not here.
bool CheckSettingsFile(const QString& path, QString* why) {
  QStringList keys = SettingsKeys();
  keys << QStringLiteral("PARITY");
  for (const QString& k : keys)
    if (Has(path, SettingsSection(), k)) return true;
  *why = QStringLiteral(
             "--settings %1: no key of the window's settings (BPS, ID, XH …) in a [%2] section; "
             "nothing was sent")
             .arg(path, SettingsSection());
  if (LooksUtf16(path))
    *why +=
        QStringLiteral(" (the file is in UTF-16: save it as UTF-8 or in the system's code page)");
  return false;
}

// Stops at the first key, vadio or times entry found, from 1 up to kKeyEntries.
bool CheckKeyFile(const QString& path, QString* why) {
  const QString section = QLatin1String(kKeyFileSection);
  for (int n = 1; n <= kKeyEntries; ++n)
    for (const char* word : {"key", "vadio", "times"})
      if (Has(path, section, QLatin1String(word) + QString::number(n))) return true;
  *why = QStringLiteral(
             "%1: not a key file: no entry (key1, vadio1, times1 … key64) in a [%2] section; "
             "nothing was sent")
             .arg(path, section);
  if (LooksUtf16(path))
    *why +=
        QStringLiteral(" (the file is in UTF-16: save it as UTF-8 or in the system's code page)");
  return false;
}

}  // namespace qv::cli
