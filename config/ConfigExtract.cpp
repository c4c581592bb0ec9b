/*
 * Turns an image of a module's configuration sector back into the settings-file keys and key-file
 * rows that Set would write back as the same bytes, and saves them as profile files. ExtractConfig
 * takes record copy 1 and checks it against its checksum and the other two copies. It then gives
 * every key its default, overwrites the keys the record, parameter block and keypad map decide,
 * and gathers notes and --set items for what the file cannot hold. The two write functions only
 * serialize an ExtractedConfig, so ExtractConfig must run first.
 */
#include "config/ConfigExtract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "app/FileSave.h"
#include "app/LanguageTables.h"
#include "app/SettingsKeys.h"
#include "config/KeyTable.h"
#include "config/SettingsConfig.h"

namespace qv {

namespace {

// These are the same bit values that FlagsByte in ConfigRecord.cpp sets, so extraction reads back
// exactly what Set writes.
constexpr uint8_t kFlagModbus = 0x80, kFlagWireless = 0x20, kFlagNotTr = 0x10, kFlagUnified = 0x08,
                  kFlagOpenStop = 0x04, kFlagPriority = 0x02;
// These are the channel-1 item indexes that the record codes 0xC9 and 0xCA are read back as.
constexpr int kRoadCustom1 = 6, kRoadCustom2 = 7;
constexpr int kIdItems = 20;  // the device ID list holds 1 .. 20, then an empty item

// Positions past the end of b count as erased, so a short image reads as blank there; n = 0 gives
// true.
bool Erased(const Bytes& b, uint32_t from, uint32_t n) {
  for (uint32_t i = from; i < from + n; ++i)
    if (i < b.size() && b[i] != 0xFF) return false;
  return true;
}

// Matches the list's column-1 text. It returns -1 when no item matches, and that -1 can reach the
// "XH" value unchanged.
int ItemIndex(ItemList list, const char* english) {
  for (int i = 0; i < ItemCount(list); ++i)
    if (ItemText(list, i, 1) == QLatin1String(english)) return i;
  return -1;
}

QString Hex(const uint8_t* bytes, size_t n) {
  QString s = QString::fromStdString(HexText(bytes, n));
  return s.trimmed();
}

// Returns "1" or "0" for one bit, e.g. Bit(0x05, 2) is "1" and Bit(0x05, 1) is "0".
QString Bit(uint8_t byte, int bit) {
  return (byte >> bit) & 1 ? QStringLiteral("1") : QStringLiteral("0");
}

// A new profile file as the profile layer makes one key after another: the section header,
// then "key=value" lines, CRLF, UTF-8. Written whole into a sibling file that then takes the
// place of path, so an old file is replaced only once the new one is complete.
bool WriteProfileFile(const QString& path, const QString& section,
                      const QList<QPair<QString, QString>>& values, QString* error) {
  QString text = u'[' + section + QStringLiteral("]\r\n");
  for (const auto& [key, value] : values) text += key + u'=' + value + QStringLiteral("\r\n");
  QString why;
  // SaveWhole's reason is folded into the message; error may be null, and then only false reports
  // the failure.
  if (SaveWhole(path, text.toUtf8(), &why)) return true;
  if (error)
    *error = QStringLiteral("Unable to write to %1 (%2)").arg(QDir::toNativeSeparators(path), why);
  return false;
}

}  // namespace

ExtractedConfig ExtractConfig(const Bytes& c, const QString& model, uint8_t deviceVersion,
                              const QString& port) {
  ExtractedConfig x;
  // Reads past the end of the image give 0xFF, the erased value, so a short image behaves like
  // unwritten flash.
  auto at = [&c](uint32_t a) -> uint8_t { return a < c.size() ? c[a] : 0xFF; };
  // An all-0xFF first record means the module was never set: configured stays false and settings
  // stays empty.
  if (Erased(c, 0, kRecordSize)) {
    x.notes << QStringLiteral("the configuration sector holds no record: the module was never set");
    return x;
  }
  x.configured = true;
  uint8_t r[kRecordSize];
  for (int i = 0; i < kRecordSize; ++i) r[i] = at(static_cast<uint32_t>(i));
  unsigned sum = 0;
  // The checksum is the low byte of the sum of bytes 1..15: if they add up to 0x1A3, byte 0 must
  // be 0xA3. A mismatch is only noted, and extraction goes on.
  for (int i = 1; i < kRecordSize; ++i) sum += r[i];
  if (static_cast<uint8_t>(sum) != r[0])
    x.notes << QStringLiteral("the configuration record's checksum does not match its bytes");
  // Copies 2 and 3 start at bytes 16 and 32. The break stops at the first differing byte, so each
  // copy is noted at most once.
  for (int copy = 1; copy < 3; ++copy)
    for (int i = 0; i < kRecordSize; ++i)
      if (at(static_cast<uint32_t>(copy * kRecordSize + i)) != r[i]) {
        x.notes << QStringLiteral(
                       "configuration record copy %1 differs from copy 1; copy 1 is "
                       "taken")
                       .arg(copy + 1);
        break;
      }

  // Every key starts at its default, so keys the record says nothing about still appear in the
  // saved file.
  QMap<QString, QString> v;
  for (const SettingKey& k : MainSettingKeys())
    v[k.key] = k.kind == SettingKind::Text ? k.defaultText : QString::number(k.defaultInt);
  for (const SettingKey& k : ChannelSettingKeys()) v[k.key] = QString::number(k.defaultInt);

  // indexOf gives -1 for an empty or unlisted model, and "TYPE" keeps that -1.
  const int type = ModelItems().indexOf(model);
  if (!model.isEmpty() && type < 0)
    x.notes << QStringLiteral("the model %1 is not in the settings file's model list").arg(model);
  v["TYPE"] = QString::number(type);
  v["COM"] = port;

  // A code that is none of the seven has empty BaudText, which no list item matches, so "BPS"
  // keeps its default.
  const int bps = BaudItems().indexOf(BaudText(r[1]));
  if (bps >= 0)
    v["BPS"] = QString::number(bps);
  else
    x.notes << QStringLiteral(
                   "the baud code 0x%1 is none of the baud rates the settings file "
                   "keeps")
                   .arg(r[1], 2, 16, QLatin1Char('0'));
  // The list holds IDs 1..20 at indexes 0..19, so ID 5 is stored as 4. ID 0 and IDs 21..63 fall to
  // --set.
  const int id = r[2] & 0x3F;
  if (id >= 1 && id <= kIdItems) {
    v["ID"] = QString::number(id - 1);
  } else {
    // The command line's --set ID=N takes every ID the module does.
    x.sets << QStringLiteral("ID=%1").arg(id);
    x.notes << QStringLiteral(
                   "the device ID %1 is not one of the list's 1 … %2, which the "
                   "settings file keeps: the download sets it with --set ID=%1")
                   .arg(id)
                   .arg(kIdItems);
  }
  const int parityBits = r[2] >> 6;
  // This inverts IdParityByte: 0xC0 (bits 11) came from index 1 and 0x80 (bits 10) from index 2.
  // Every other index wrote 00, so 00 reads back as 0.
  const int parity = parityBits == 3 ? 1 : parityBits == 2 ? 2 : 0;
  if (parityBits == 1)
    x.notes << QStringLiteral("the parity bits 01 stand for no parity the window offers");

  const uint8_t f = r[5];
  v["MODBUS"] = (f & kFlagModbus) ? "1" : "0";
  v["QX"] = (f & kFlagPriority) ? "1" : "0";
  v["CLOSEKEEP"] = (f & kFlagOpenStop) ? "1" : "0";
  // KXA200 has no wireless box: its bit 5 is T/R sampling.
  x.wireless = model != "KXA200" && (f & kFlagWireless);
  v["wireless"] = x.wireless ? "1" : "0";
  // On KXA200 a set bit 5 means T/R sampling is on; on KXA100 and RT10 a cleared bit 4 means it is
  // on. Other models always get 0.
  bool tr = false;
  if (model == "KXA200")
    tr = f & kFlagWireless;
  else if (model == "KXA100" || model == "RT10")
    tr = !(f & kFlagNotTr);
  v["TR_D"] = tr ? "1" : "0";
  // DecodeConfigReply expects record bytes 1..5, the layout of a read-back reply, so the power
  // index is decoded exactly as Read Set decodes it.
  const uint8_t five[5] = {r[1], r[2], r[3], r[4], r[5]};
  const ConfigReadBack back = DecodeConfigReply(five, model, deviceVersion);
  v["POWER"] = QString::number(back.powerIndex);
  const bool unified = f & kFlagUnified;
  v["Key_Ctrl_Same"] = unified ? "1" : "0";
  v["NOT_Key_Ctrl_Same"] = unified ? "0" : "1";

  // A block counts as written when any of its bytes differs from 0xFF.
  const bool param = !Erased(c, kParamBlockAddress, kRecordSize);
  const bool keypad = !Erased(c, kKeypadMapAddress, kKeypadMapSize);
  const int smartKeyboard = ItemIndex(lstTriggerMode, "Key Board3");
  const int custom4 = ItemIndex(lstTriggerMode, "custom4");
  int trigger = 0;
  int road1 = 0;
  if (unified) {
    // Bit 7 of byte 3 is the no-sampling flag, so only the low seven bits are the mode. FillRecord
    // writes byte 8 as 0xFF exactly when no-sampling is checked, which is what "CY" reads.
    trigger = r[3] & 0x7F;
    if (trigger >= ItemCount(lstTriggerMode)) trigger = -1;
    v["CY"] = r[8] == 0xFF ? "1" : "0";
    // The "custom2" block goes with channel 1's list whichever setting is chosen.
    if (param && trigger != custom4) road1 = kRoadCustom2;
  } else {
    // The unified list is not in a per-channel record; its blocks tell what it showed.
    trigger = keypad ? smartKeyboard : (param && r[9] != 0xCA) ? custom4 : 0;
    // For example, byte 9 = 0xCA gives road1 = 7 and byte 9 = 3 gives road1 = 3. An erased byte
    // (0xFF) is out of range and becomes -1 below.
    road1 = r[9] == 0xC9 ? kRoadCustom1 : r[9] == 0xCA ? kRoadCustom2 : r[9];
    auto road = [](uint8_t b) { return b < ItemCount(lstRoadMode) ? int(b) : -1; };
    v["BoxRoad8"] = QString::number(road(r[4]));
    // Channels 2..7 sit at record bytes 10..15, hence 8 + n. Channel 8 is byte 4, read above.
    for (int n = 2; n <= 7; ++n)
      v[QStringLiteral("BoxRoad%1").arg(n)] = QString::number(road(r[8 + n]));
    if (road1 >= ItemCount(lstRoadMode)) road1 = -1;
    // Channel n's three check boxes are bit n - 1 of record bytes 6, 7 and 8.
    for (int n = 1; n <= 8; ++n) {
      v[QStringLiteral("OPEN_STOP%1").arg(n)] = Bit(r[6], n - 1);
      v[QStringLiteral("Stop%1").arg(n)] = Bit(r[7], n - 1);
      v[QStringLiteral("NoKey%1").arg(n)] = Bit(r[8], n - 1);
    }
  }
  v["XH"] = QString::number(trigger);
  v["BoxRoad1"] = QString::number(road1);
  if (param) {
    // The custom2 parameters fill block bytes 1..7. The custom4 parameters fill bytes 3..7,
    // because bytes 1 and 2 only repeat bytes 3 and 4. At most 7 bytes are read, which fits
    // bytes[7].
    const uint32_t from = road1 == kRoadCustom2 ? 1 : 3;
    uint8_t bytes[7];
    const uint32_t n = road1 == kRoadCustom2 ? kCustom2ParamBytes : kCustom4ParamBytes;
    for (uint32_t i = 0; i < n; ++i) bytes[i] = at(kParamBlockAddress + from + i);
    v["E2"] = Hex(bytes, n);
  }

  QList<QPair<QString, QString>>& out = x.settings;
  // The order is main keys, then channel keys, then keypad rows, then PARITY last, as
  // ExtractedConfig promises.
  for (const QString& key : MainSaveOrder()) out.append({key, v[key]});
  for (const SettingKey& k : ChannelSettingKeys()) out.append({k.key, v[k.key]});

  // Keypad rows: each position with a non-zero entry, in order; the map keeps entry 32 only in
  // its sum.
  std::vector<KeypadRow> rows;
  if (keypad) {
    uint8_t entry[33] = {};
    unsigned rest = 0;
    for (int p = 1; p <= 31; ++p) {
      entry[p] = at(kKeypadMapAddress + static_cast<uint32_t>(p));
      rest += entry[p];
    }
    // Entry 32 is stored only inside the sum at byte 0, so it is recovered modulo 256. For
    // example, sum 0x50 with entries 1..31 totalling 0x30 gives entry 32 = 0x20.
    entry[32] = static_cast<uint8_t>(at(kKeypadMapAddress) - rest);
    for (int p = 1; p <= 32; ++p) {
      if (entry[p] == 0) continue;
      // The low seven bits are the key value; bit 7 is the trigger mark and becomes the same text
      // BuildKeypadMap reads as set.
      rows.push_back({QString::number(p), QString::number(entry[p] & 0x7F),
                      (entry[p] & 0x80) ? QStringLiteral("是") : QStringLiteral("否")});
    }
    // BuildKeypadMap reads only the first kKeypadGridRows rows, so positions beyond those would be
    // lost on a Set.
    if (static_cast<int>(rows.size()) > kKeypadGridRows)
      x.notes << QStringLiteral(
                     "the keypad map names %1 positions; Set takes %2 rows of the "
                     "settings file")
                     .arg(rows.size())
                     .arg(kKeypadGridRows);
  }
  for (int n = 1; n <= kKeypadSettingRows; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    // Rows past those found in the map take the settings file's defaults.
    const KeypadRow row =
        i < rows.size()
            ? rows[i]
            : KeypadRow{KeypadPositionDefault(n), KeypadValueDefault(n), KeypadTriggerDefault(n)};
    out.append({KeypadPositionKey(n), row.position});
    out.append({KeypadValueKey(n), row.value});
    out.append({KeypadTriggerKey(n), row.trigger});
  }
  out.append({QStringLiteral("PARITY"), QString::number(parity)});

  if (x.wireless) {
    for (int i = 0; i < kKeyEntries; ++i) {
      const uint32_t a = kKeyTableAddress + 8 * static_cast<uint32_t>(i);
      // Each key entry uses an 8-byte slot: bytes 0..2 hold the code last byte first and are
      // reversed back here, byte 3 is the segment, byte 4 the count.
      const uint8_t code[3] = {at(a + 2), at(a + 1), at(a)};
      x.keys.push_back({Hex(code, 3), QString::number(at(a + 3)), QString::number(at(a + 4))});
    }
  }
  return x;
}

bool WriteExtractedSettings(const QString& path, const ExtractedConfig& config, QString* error) {
  return WriteProfileFile(path, SettingsSection(), config.settings, error);
}

bool WriteExtractedKeys(const QString& path, const ExtractedConfig& config, QString* error) {
  QList<QPair<QString, QString>> values;
  for (int n = 1; n <= kKeyEntries; ++n) {
    // Entries missing from config.keys are written as an empty KeyRow, so the file always has all
    // kKeyEntries rows.
    const KeyRow row = static_cast<size_t>(n) <= config.keys.size() ? config.keys[n - 1] : KeyRow();
    values.append({QStringLiteral("key%1").arg(n), row.code});
    values.append({QStringLiteral("vadio%1").arg(n), row.segment});
    values.append({QStringLiteral("times%1").arg(n), row.count});
  }
  return WriteProfileFile(path, QLatin1String(kKeyFileSection), values, error);
}

}  // namespace qv
