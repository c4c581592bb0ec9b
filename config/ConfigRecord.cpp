/*
 * Builds the memory-write frames of a Set from the window's controls and decodes a configuration
 * read-back into control values. BuildSetFrames checks the device ID and every key entry before it
 * builds anything. It fills one 16-byte buffer with the record, then reuses that buffer for the
 * parameter blocks, and appends the keypad map block and the key-entry frames.
 * ConfigSectorAfterSet replays those frames on an erased image the way flash programming does, and
 * ConfigSectorPlace names addresses in that image. The baud table, hex-text helpers and FlagsByte
 * are also what extraction reads the sector back with.
 */
#include "config/ConfigRecord.h"

#include <algorithm>

namespace qv {

namespace {

struct BaudEntry {
  const char* text;
  uint8_t code;
};
// Lookups go both ways through this table, text to code and code to text, each taking the first
// match.
constexpr BaudEntry kBauds[] = {
    {"4800 BPS", 0x70},  {"9600 BPS", 0xB8},  {"14400 BPS", 0xD0},  {"19200 BPS", 0xDC},
    {"38400 BPS", 0xEE}, {"57600 BPS", 0xF4}, {"115200 BPS", 0xFA},
};

// Record byte positions.
constexpr int kSum = 0, kBaud = 1, kIdParity = 2, kTrigger = 3, kRoad8 = 4, kFlags = 5,
              kOpenStop = 6, kStop = 7, kNoSample = 8, kRoad1 = 9;

constexpr uint8_t kFlagPowerA = 0x40, kFlagPowerB = 0x01, kFlagModbus = 0x80, kFlagWireless = 0x20,
                  kFlagNotTr = 0x10, kFlagUnified = 0x08, kFlagOpenStop = 0x04,
                  kFlagPriority = 0x02;

// Any character that is not a hex digit counts as 0.
int HexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return 0;
}

// Walks the text pair by pair, handing each byte to take until it returns false.
template <typename Take>
void WalkHexText(const QString& text, Take take) {
  // Blanks are skipped only before a pair, and the two characters of a pair are taken as they
  // stand. A lone final digit gets low nibble 0, so "A" gives 0xA0.
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    while (i < n && text[i] == u' ') ++i;
    if (i >= n) return;
    const int high = HexValue(text[i]);
    const int low = i + 1 < n ? HexValue(text[i + 1]) : 0;
    if (!take(static_cast<uint8_t>(16 * high + low))) return;
    i += 2;
  }
}

// toInt sets *value to 0 on failure, so callers must check the result rather than the value.
bool WholeNumber(const QString& text, int* value) {
  bool ok = false;
  *value = text.trimmed().toInt(&ok, 10);
  return ok;
}

// An unselected item index of -1 becomes 0xFF.
uint8_t LowByte(int v) { return static_cast<uint8_t>(v); }

// checked[n] sets bit n, e.g. only boxes 1 and 3 checked (indexes 0 and 2) give 0x05.
uint8_t Bits(const bool (&checked)[8]) {
  uint8_t b = 0;
  for (int n = 0; n < 8; ++n)
    if (checked[n]) b = static_cast<uint8_t>(b | (1u << n));
  return b;
}

uint8_t Sum(const uint8_t* bytes, int n) {
  unsigned s = 0;
  for (int i = 0; i < n; ++i) s += bytes[i];
  return static_cast<uint8_t>(s);
}

// Where Set always sets power bit B, whatever the power mode.
bool ForcesPowerB(const QString& model, uint8_t deviceVersion) {
  return deviceVersion < 0x17 || model == "RS10" || model == "RS10-1";
}

bool IsCustom1(const QString& roadText) {
  return roadText == QStringLiteral("专用功能1") || roadText == "custom1";
}
bool IsCustom2(const QString& roadText) {
  return roadText == QStringLiteral("专用功能2") || roadText == "custom2";
}
bool IsCustom4(const QString& triggerText) {
  return triggerText == QStringLiteral("连续触发_专") || triggerText == "custom4";
}

// Device ID and parity (record byte 2), or a problem for an ID the module cannot keep.
bool IdParityByte(const ConfigControls& c, uint8_t* out, QString* problem) {
  // Wide enough that a long run of digits is named as too big, not as no number.
  bool ok = false;
  const qlonglong id = c.idText.trimmed().toLongLong(&ok, 10);
  if (!ok) {
    *problem = QStringLiteral(
                   "The device ID '%1' is not a whole number: choose one from the list or type "
                   "0 … 63. Nothing was sent.")
                   .arg(c.idText);
    return false;
  }
  if (id < 0 || id > 63) {
    *problem = QStringLiteral(
                   "The device ID %1 does not fit: the module keeps IDs 0 … 63. Nothing was "
                   "sent.")
                   .arg(c.idText.trimmed());
    return false;
  }
  // The ID occupies the low six bits under the parity bits, e.g. ID 5 with Odd gives 0xC5.
  uint8_t parity = 0x00;  // None, Mark and Space
  if (c.parityIndex == 1) parity = 0xC0;
  if (c.parityIndex == 2) parity = 0x80;
  *out = static_cast<uint8_t>(parity | static_cast<uint8_t>(id));
  return true;
}

// The 16 record bytes.
void FillRecord(const ConfigControls& c, uint8_t idParity, uint8_t* d) {
  // The buffer starts fully erased so no leftover bytes reach the record.
  std::fill(d, d + kRecordSize, 0xFF);
  d[kBaud] = BaudCode(c.baudText);
  d[kIdParity] = idParity;
  d[kFlags] = FlagsByte(c);
  if (c.unified) {
    const uint8_t mode = LowByte(c.triggerIndex);
    // The two looping modes never sample while playing.
    const bool noSample = c.noSampleWhilePlaying || c.triggerIndex == 1 || c.triggerIndex == 3;
    // For example, trigger index 3 becomes 0x83 with the no-sampling bit set.
    d[kTrigger] = noSample ? static_cast<uint8_t>(mode | 0x80) : mode;
    d[kRoad8] = 0xFC;
    d[kOpenStop] = 0x00;
    d[kStop] = 0xFF;
    d[kNoSample] = c.noSampleWhilePlaying ? 0xFF : 0x00;
    // In unified mode, channels 1..7 (bytes 9..15) all carry the unified mode.
    for (int k = kRoad1; k < kRoad1 + 7; ++k) d[k] = mode;
  } else {
    d[kTrigger] = 0xFF;
    d[kRoad8] = LowByte(c.roadIndex[7]);
    d[kOpenStop] = Bits(c.openStop);
    d[kStop] = Bits(c.stop);
    d[kNoSample] = Bits(c.playNoKey);
    // Only channel 1 carries the special functions as codes of their own.
    d[kRoad1] = IsCustom1(c.roadText[0])   ? 0xC9
                : IsCustom2(c.roadText[0]) ? 0xCA
                                           : LowByte(c.roadIndex[0]);
    for (int n = 1; n < 7; ++n) d[kRoad1 + n] = LowByte(c.roadIndex[n]);
  }
  // The sum is taken last, after every other byte is final.
  d[kSum] = Sum(d + 1, kRecordSize - 1);
}

// A parameter block over what the buffer holds: bytes from block byte `first` on, then the sum
// of 1..7 in byte 0 and bytes 0..6 again in 8..14; byte 15 is left alone.
void FillParamBlock(const QString& text, int first, int room, const char* name, uint8_t* d,
                    QStringList* notes) {
  // Positions the text does not reach keep whatever the buffer held from the previous frame.
  ParseHexText(text, d + first, room);
  const int given = HexByteCount(text);
  if (given > room)
    notes->append(
        QStringLiteral("Edit2 holds %1 parameter bytes; the %2 block takes %3, the rest is "
                       "ignored.")
            .arg(given)
            .arg(QString::fromLatin1(name))
            .arg(room));
  if (first == 3) {  // "custom4" repeats its first two bytes in block bytes 1 and 2
    d[1] = d[3];
    d[2] = d[4];
  }
  // Byte 0 is the sum of bytes 1..7, and bytes 0..6 are then mirrored into 8..14.
  d[0] = Sum(d + 1, 7);
  std::copy(d, d + 7, d + 8);
}

// For example, a cell of "300" is stored as 44, its low byte.
bool KeyCell(const QString& cell, int key, const char* what, uint8_t* out, QString* problem) {
  if (cell.trimmed().isEmpty()) {
    *out = 0xFF;  // what the erased slot holds anyway
    return true;
  }
  int v = 0;
  if (!WholeNumber(cell, &v)) {
    *problem = QStringLiteral(
                   "Wireless key %1: the %2 '%3' is not a whole number. Nothing was "
                   "sent.")
                   .arg(key)
                   .arg(QString::fromLatin1(what))
                   .arg(cell);
    return false;
  }
  *out = LowByte(v);
  return true;
}

bool KeyEntry(int i, const KeyRow& row, Bytes* frame, QString* problem) {
  // The entry starts as five 0xFF bytes and a trailing 0x00. The swap turns code text "A1B2C3"
  // into bytes C3 B2 A1.
  uint8_t e[kKeyEntryBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  ParseHexText(row.code, e, 3);
  std::swap(e[0], e[2]);  // the module keeps the code bytes last first
  if (!KeyCell(row.segment, i + 1, "segment number", &e[3], problem)) return false;
  if (!KeyCell(row.count, i + 1, "play count", &e[4], problem)) return false;
  *frame = BuildMemoryWrite(kKeyTableAddress + 8 * static_cast<uint32_t>(i), e, kKeyEntryBytes);
  return true;
}

}  // namespace

uint8_t BaudCode(const QString& baudText) {
  for (const BaudEntry& b : kBauds)
    if (baudText == QLatin1String(b.text)) return b.code;
  return 0xFF;
}

QString BaudText(uint8_t code) {
  for (const BaudEntry& b : kBauds)
    if (code == b.code) return QString::fromLatin1(b.text);
  return QString();
}

int ParseHexText(const QString& text, uint8_t* out, int capacity) {
  int n = 0;
  // A capacity of zero or less writes nothing. Otherwise the walk stops once n reaches capacity,
  // so out never gets more than capacity bytes.
  if (capacity <= 0) return 0;
  WalkHexText(text, [&](uint8_t b) {
    out[n++] = b;
    return n < capacity;
  });
  return n;
}

int HexByteCount(const QString& text) {
  int n = 0;
  WalkHexText(text, [&](uint8_t) {
    ++n;
    return true;
  });
  return n;
}

uint8_t FlagsByte(const ConfigControls& c) {
  // Worked default: power 0 and firmware 0 force bit 0, giving 0xBF. Wireless and MODBUS unchecked
  // then clear 0x20 and 0x80, giving 0x1F; priority, stop-on-open and unified stay set.
  unsigned f = 0xBE;
  if (c.powerIndex == 1 || c.powerIndex == 3) f |= kFlagPowerA;
  if (c.powerIndex == 2 || c.powerIndex == 3) f |= kFlagPowerB;
  if (ForcesPowerB(c.model, c.deviceVersion)) f |= kFlagPowerB;
  if (!c.priority) f &= ~unsigned{kFlagPriority};
  if (!c.openStopAll) f &= ~unsigned{kFlagOpenStop};
  if (!c.wireless) f &= ~unsigned{kFlagWireless};
  if (!c.modbus) f &= ~unsigned{kFlagModbus};
  if (c.model == "KXA200") {
    f = c.trSampling ? (f | kFlagWireless) : (f & ~unsigned{kFlagWireless});
    // On KXA200 any non-zero index sets bit 0, including -1 for no selection.
    f = c.powerIndex != 0 ? (f | kFlagPowerB) : (f & ~unsigned{kFlagPowerB});
  }
  if (c.trSampling && (c.model == "KXA200" || c.model == "KXA100" || c.model == "RT10"))
    f &= ~unsigned{kFlagNotTr};
  if (!c.unified) f &= ~unsigned{kFlagUnified};
  return static_cast<uint8_t>(f);
}

bool IsSmartKeyboard(const QString& triggerText) {
  return triggerText == QStringLiteral("智能键盘") || triggerText == "Key Board3";
}

QStringList BuildKeypadMap(const std::vector<KeypadRow>& rows, KeypadTables* tables) {
  QStringList notes;
  // Later rows naming the same position overwrite earlier ones.
  const int n = std::min<int>(static_cast<int>(rows.size()), kKeypadGridRows);
  for (int r = 0; r < n; ++r) {
    const KeypadRow& row = rows[r];
    if (row.position.trimmed().isEmpty()) continue;
    int p = 0;
    if (!WholeNumber(row.position, &p)) {
      notes.append(QStringLiteral("Keypad row %1: the position '%2' is not a whole number; the "
                                  "row is left out.")
                       .arg(r + 1)
                       .arg(row.position));
      continue;
    }
    if (p == 0) continue;  // a row the settings file filled with its default
    if (p < 1 || p > 32) {
      notes.append(QStringLiteral("Keypad row %1: position %2 is not one of 1 … 32; the row is "
                                  "left out.")
                       .arg(r + 1)
                       .arg(p));
      continue;
    }
    int value = 0;
    if (!WholeNumber(row.value, &value)) {
      notes.append(QStringLiteral("Keypad row %1: the key value '%2' is not a whole number; the "
                                  "row is left out.")
                       .arg(r + 1)
                       .arg(row.value));
      continue;
    }
    tables->KeyValue[p] = LowByte(value);
    tables->KeyTrigger[p] = row.trigger == QStringLiteral("是") ? 1 : 0;
  }
  return notes;
}

Bytes KeypadMapBlock(const KeypadTables& tables) {
  uint8_t entry[33] = {};
  for (int p = 1; p <= 32; ++p)
    entry[p] = static_cast<uint8_t>(tables.KeyValue[p] + 128u * tables.KeyTrigger[p]);
  const uint8_t sum = Sum(entry + 1, 32);
  // Entry 32 counts in the sum only: the module reads 31 entries and the sum twice.
  Bytes block(kKeypadMapSize);
  block[0] = sum;
  block[32] = sum;
  // Entries 1..31 go to bytes 1..31 and again to bytes 33..63.
  std::copy(entry + 1, entry + 32, block.begin() + 1);
  std::copy(entry + 1, entry + 32, block.begin() + 33);
  return block;
}

Bytes RecordCopy(const Bytes& record, int copy) {
  Bytes f = record;
  // Byte 7 is the low address byte of the frame, as ConfigSectorAfterSet reads it from bytes 5..7,
  // so each copy moves by 16.
  if (f.size() > 7) f[7] = static_cast<uint8_t>(kConfigBase + kRecordSize * copy);
  return f;
}

SetFrames BuildSetFrames(const SetInput& input) {
  const ConfigControls& c = input.controls;
  SetFrames out;

  uint8_t idParity = 0;
  // On a problem, record and blocks stay empty, so nothing can be sent.
  if (!IdParityByte(c, &idParity, &out.problem)) return out;

  // Everything is checked before anything is built: Set sends all of it or nothing.
  std::vector<Bytes> keys;
  if (c.wireless) {
    for (int i = 0; i < kKeyEntries; ++i) {
      // All kKeyEntries entries are built; rows beyond input.keys are empty and write 0xFF cells.
      const KeyRow row = i < static_cast<int>(input.keys.size()) ? input.keys[i] : KeyRow{};
      Bytes frame;
      if (!KeyEntry(i, row, &frame, &out.problem)) return out;
      keys.push_back(std::move(frame));
    }
  }

  // One buffer in send order: each block starts from the frame sent before it.
  uint8_t d[kRecordSize];
  FillRecord(c, idParity, d);
  out.record = BuildMemoryWrite(kConfigBase, d, kRecordSize);

  // Both parameter blocks go to the same address. When both are sent, the custom4 block is built
  // over the custom2 block's bytes.
  if (IsCustom2(c.roadText[0])) {
    FillParamBlock(c.paramText, 1, kCustom2ParamBytes, "custom2", d, &out.notes);
    out.blocks.push_back(BuildMemoryWrite(kParamBlockAddress, d, kRecordSize));
  }
  if (IsCustom4(c.triggerText)) {
    FillParamBlock(c.paramText, 3, kCustom4ParamBytes, "custom4", d, &out.notes);
    out.blocks.push_back(BuildMemoryWrite(kParamBlockAddress, d, kRecordSize));
  }
  if (IsSmartKeyboard(c.triggerText))
    out.blocks.push_back(BuildMemoryWrite(kKeypadMapAddress, KeypadMapBlock(input.keypad)));
  for (Bytes& k : keys) out.blocks.push_back(std::move(k));
  return out;
}

Bytes ConfigSectorAfterSet(const SetFrames& frames) {
  Bytes image(kConfigWrittenEnd, 0xFF);
  auto program = [&](const Bytes& frame) {
    if (frame.size() < 8) return;
    // The address is frame bytes 5..7, big-endian, and the data starts at byte 8. Using &= means
    // programming can only clear bits, as on flash.
    const uint32_t a = uint32_t{frame[5]} << 16 | uint32_t{frame[6]} << 8 | frame[7];
    for (size_t i = 8; i < frame.size(); ++i) {
      // The bits above the page offset stay fixed, so data running past the page end wraps to the
      // page start instead of spilling into the next page.
      const uint32_t at = (a & ~(kPageSize - 1)) | ((a + uint32_t(i - 8)) & (kPageSize - 1));
      if (at < image.size()) image[at] &= frame[i];
    }
  };
  // The three record copies are programmed first, then the blocks in send order.
  for (int copy = 0; copy < 3; ++copy) program(RecordCopy(frames.record, copy));
  for (const Bytes& block : frames.blocks) program(block);
  return image;
}

QString ConfigSectorPlace(uint32_t a) {
  if (a < kParamBlockAddress)
    return QStringLiteral("configuration record copy %1").arg(a / kRecordSize + 1);
  if (a < kKeypadMapAddress) return QStringLiteral("parameter block");
  if (a < kKeypadMapAddress + kKeypadMapSize) return QStringLiteral("keypad map block");
  if (a < kKeyTableAddress) return QStringLiteral("configuration sector, unused part");
  return QStringLiteral("wireless key entry %1").arg((a - kKeyTableAddress) / 8 + 1);
}

ConfigReadBack DecodeConfigReply(const uint8_t five[5], const QString& model,
                                 uint8_t deviceVersion) {
  ConfigReadBack r;
  r.baudText = BaudText(five[0]);
  r.idText = QString::number(five[1] & 0x3F);
  const int mode = five[2] & 0x7F;
  // Mode values 16..127 have no item and give -1; bit 7 is the no-sampling flag.
  r.triggerIndex = mode < 16 ? mode : -1;
  r.noSampleWhilePlaying = (five[2] & 0x80) != 0;
  const uint8_t flags = five[4];
  const int a = (flags & kFlagPowerA) ? 1 : 0;
  const int b = (flags & kFlagPowerB) ? 1 : 0;
  // For example, on a model with no forced bit 0, flags with bits 6 and 0 set give 1 + 2 = 3, and
  // bit 0 alone gives 2.
  if (model == "KXA200")
    r.powerIndex = a ? 1 : b ? 2 : 0;
  else if (ForcesPowerB(model, deviceVersion))
    r.powerIndex = a;
  else
    r.powerIndex = a + 2 * b;
  return r;
}

}  // namespace qv
