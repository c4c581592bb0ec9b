// The bytes of the configuration sector at 0x000000: the 16-byte configuration record (three
// copies at 0x00, 0x10, 0x20), the parameter block of the two special functions (0x30), the
// keypad map block (0x40) and the wireless key entries (0x100 + 8·i). Set reads the window's
// controls into a ConfigControls and sends what BuildSetFrames returns; Read Set puts what
// DecodeConfigReply returns into the controls. Nothing here touches a window or the line.
//
// Record byte k is data byte k of its memory-write frame (frame byte 8 + k):
//   0 sum of bytes 1..15      1 baud code               2 device ID (bits 0..5) and parity
//   3 unified trigger mode    4 mode of channel 8       5 flags byte (see FlagsByte)
//   6 stop-on-open bits       7 priority bits           8 no-sampling bits
//   9..15 modes of channels 1..7
// Bytes 3..15 come from the unified or the per-channel controls; an item index of -1 (no
// selection) is written as its low byte, 0xFF, as the module has always received it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "link/Frames.h"

namespace qv {

// What the controls of the work-mode and per-channel groups say, as Set reads them.
struct ConfigControls {
  QString baudText = "9600 BPS";      // ComboBox4 text
  QString idText = "1";               // ComboBox3 text
  int parityIndex = 0;                // ComboBox6: 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
  bool modbus = false;                // CheckBox3
  int powerIndex = 0;                 // ComboBox5, -1 for none
  bool openStopAll = true;            // CheckBox6
  bool unified = true;                // RadioButton1 checked
  int triggerIndex = 0;               // ComboBox2 index, -1 for none
  QString triggerText;                // ComboBox2 text
  bool noSampleWhilePlaying = false;  // CheckBox1
  bool priority = true;               // CheckBox4
  bool wireless = false;              // CheckBox10
  bool trSampling = false;            // CheckBox11
  int roadIndex[8] = {};              // ComboBoxRoad1..8 index, -1 for none
  QString roadText[8];                // ComboBoxRoad1..8 text
  bool playNoKey[8] = {};             // CheckBoxPlayNoKey1..8
  bool stop[8] = {};                  // CheckBox_Stop1..8
  bool openStop[8] = {};              // OPEN_STOP1..8
  QString model;                      // ComboBoxTYPE text
  uint8_t deviceVersion = 0;          // from the module's handshake reply
  QString paramText = "1";            // Edit2: the parameter bytes of the special functions
};

// Keypad position map tables, index 1..32 (0 unused).
struct KeypadTables {
  uint8_t KeyValue[33] = {};
  uint8_t KeyTrigger[33] = {};
};
struct KeypadRow {
  QString position, value, trigger;  // grid columns 0, 1, 2
};
struct KeyRow {
  QString code, segment, count;  // wireless key grid columns 1, 2, 3
};

constexpr uint32_t kParamBlockAddress = 0x000030;
constexpr uint32_t kKeypadMapAddress = 0x000040;
constexpr uint32_t kKeyTableAddress = 0x000100;
constexpr int kRecordSize = 16;
constexpr int kKeypadMapSize = 64;
constexpr int kKeyEntryBytes = 6;  // of each 8-byte slot; the last two stay erased
constexpr int kKeyEntries = 64;
constexpr int kKeypadGridRows = 29;  // grid rows the map is built from
// Parameter bytes each block has room for: "custom2" fills block bytes 1..7, "custom4" bytes
// 3..7; anything further would land in the copy at 8..14 or past the frame.
constexpr int kCustom2ParamBytes = 7;
constexpr int kCustom4ParamBytes = 5;

uint8_t BaudCode(const QString& baudText);  // 0xFF for a text that is none of the seven
QString BaudText(uint8_t code);             // empty for a code that is none of the seven

// Bytes from text of two-digit hex groups, writing at most capacity bytes; returns how many.
// Blanks separate groups only between pairs ("1 2" is 0x10 0x20); a character that is not a
// hex digit, and a missing second digit, count as 0 ("123" is 0x12 0x30). The whole text is
// read, however long.
int ParseHexText(const QString& text, uint8_t* out, int capacity);
// How many bytes ParseHexText would take from the text given room for all of them.
int HexByteCount(const QString& text);

// The flags byte (record byte 5). From 0xBE, in this order, later steps overriding earlier:
// power mode (1: bit 6, 2: bit 0, 3: both); bit 0 for firmware below 0x17 and for "RS10" /
// "RS10-1"; priority, stop-on-open, wireless and MODBUS unchecked clear bits 1, 2, 5, 7;
// "KXA200": bit 5 is T/R sampling and bit 0 is "power mode not standard"; T/R sampling on
// "KXA200", "KXA100", "RT10" clears bit 4; the per-channel setting clears bit 3.
uint8_t FlagsByte(const ConfigControls& c);
bool IsSmartKeyboard(const QString& triggerText);  // "智能键盘" or "Key Board3"

// Rebuilds the tables from grid rows 1..29 (rows[0] is grid row 1; further rows are not read).
// A row with an empty position is skipped and position 0 changes nothing. A named position
// takes the key value's low byte, and its trigger mark from column 2: "是" sets it, any other
// text clears it, so the tables say what the grid shows. A row whose position is not a whole
// number in 1..32, or whose key value is not a whole number, is left out with a note naming
// it. Entries no row names keep their values. Returns the notes.
QStringList BuildKeypadMap(const std::vector<KeypadRow>& rows, KeypadTables* tables);
// The 64-byte keypad map block: entry p = KeyValue[p] + 128·KeyTrigger[p] (mod 256); bytes 0
// and 32 the sum of entries 1..32, bytes 1..31 and 33..63 entries 1..31.
Bytes KeypadMapBlock(const KeypadTables& tables);

struct SetInput {
  ConfigControls controls;
  KeypadTables keypad;       // written when the trigger text is the smart keyboard
  std::vector<KeyRow> keys;  // rows 1..64 (fewer: the rest are empty), written when wireless
};
struct SetFrames {
  QString problem;            // non-empty: Set must send nothing at all; the text for an error box
  Bytes record;               // the 24-byte memory-write frame for 0x000000; copies 2 and 3
                              // differ only in byte 7 (0x10, 0x20): see RecordCopy
  std::vector<Bytes> blocks;  // in send order: "custom2" block, "custom4" block, keypad map
                              // block (72 bytes), 64 key entries (14 bytes each)
  QStringList notes;          // things the user should know (parameter bytes ignored ...)
};
// Copy 0, 1, 2 of the record frame: the same bytes written at 0x00, 0x10, 0x20 (the checksum
// does not cover the address).
Bytes RecordCopy(const Bytes& record, int copy);
// Every frame of a Set but the write-start, erase and write-enables, or a problem and none.
// The parameter blocks are built in the buffer of the frame sent just before them, as the
// module has always received them: the positions the parameter text does not reach, and block
// byte 15, keep what that frame held (the last record copy, or the "custom2" block).
// Key entries: code bytes reversed (0xFF where the code cell gives fewer than three), segment
// and count as whole numbers cut to their low byte, 0xFF for an empty cell, then 0x00.
SetFrames BuildSetFrames(const SetInput& input);

// Set writes nothing at or past this address: the end of the last key entry's slot.
constexpr uint32_t kConfigWrittenEnd = kKeyTableAddress + 8 * kKeyEntries;
// Bytes 0x000 .. kConfigWrittenEnd - 1 of the sector as the frames leave them: erased, then each
// frame programmed in send order. A program only clears bits and wraps inside its page, as the
// module's flash does; the two parameter blocks, when both are sent, land on the same bytes.
Bytes ConfigSectorAfterSet(const SetFrames& frames);
// What lies at an address of the configuration sector, in words: "configuration record copy
// 2", "parameter block", "wireless key entry 7" ...
QString ConfigSectorPlace(uint32_t address);

// What a configuration read-back (memory-read reply bytes 8..12 for address 0x000001) puts into
// the controls.
//
// Power mode from the flags byte: index = bit 6 (Lowpower1) + 2 × bit 0 (Lowpower2), so
// Lowpower3 sets both. Where Set forces bit 0 (firmware below 0x17, "RS10", "RS10-1") it says
// nothing and only bit 6 is read (standard or Lowpower1). On "KXA200" bit 0 only says "not
// standard": bit 6 set gives Lowpower1, bit 0 alone Lowpower2, neither standard.
struct ConfigReadBack {
  QString baudText;                   // empty: leave ComboBox4 as it is
  QString idText;                     // ComboBox3 text
  int triggerIndex = -1;              // ComboBox2 selection, -1 for none (a number with no item)
  bool noSampleWhilePlaying = false;  // CheckBox1
  int powerIndex = -1;                // ComboBox5 selection; -1: leave it
};
ConfigReadBack DecodeConfigReply(const uint8_t five[5], const QString& model,
                                 uint8_t deviceVersion);

}  // namespace qv
