// The configuration sector's bytes: record, flags byte, parameter blocks, keypad map block,
// key entries, the hex text parser and the read-back, against frames worked out by hand.
#include <gtest/gtest.h>

#include <QByteArray>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/ConfigRecord.h"

using namespace qv;

namespace {

// "C0 06 18 ..." to bytes.
Bytes Hex(const char* text) {
  // QByteArray::fromHex skips characters that are not hex digits, so the spaces in the tables do
  // not matter.
  const QByteArray b = QByteArray::fromHex(QByteArray(text));
  return Bytes(b.begin(), b.end());
}

// Compared as hex text so that a failing EXPECT prints both frames readably.
std::string Show(const Bytes& b) { return HexText(b.data(), b.size()); }

// The unified default of the examples: "9600 BPS", ID 1, None, standard, priority and
// stop-on-open checked, model KXB500, firmware 0x17.
ConfigControls Unified() {
  // Every field not set here keeps the ConfigControls defaults; FlagsByteSteps shows that those
  // defaults give flags 0x1E (bits 1 to 4).
  ConfigControls c;
  c.model = "KXB500";
  c.deviceVersion = 0x17;
  c.triggerText = "CLOSE 1 (H->L)";
  for (int n = 0; n < 8; ++n) c.roadText[n] = "CLOSE 1 (H->L)";
  return c;
}

// The per-channel example.
ConfigControls PerChannel() {
  // Starts from Unified() so that only the listed fields differ. Channel 1 at index 6 with this
  // text is custom1, which ChannelModeBytes shows landing in byte 9 as 0xC9.
  ConfigControls c = Unified();
  c.unified = false;
  c.baudText = "115200 BPS";
  c.idText = "3";
  c.parityIndex = 2;
  c.powerIndex = 2;
  c.priority = false;
  c.modbus = true;
  c.deviceVersion = 0x18;
  c.roadIndex[0] = 6;
  c.roadText[0] = "专用功能1";
  c.roadIndex[1] = 2;
  c.roadText[1] = "OPEN 1 (L->H)";
  c.roadIndex[7] = 5;
  c.roadText[7] = "continuous";
  c.openStop[0] = c.openStop[7] = true;
  c.stop[1] = true;
  c.playNoKey[0] = c.playNoKey[2] = true;
  return c;
}

// Sets the controls only: the keypad tables stay default and the key rows stay empty, so a test
// that needs keypad or key blocks builds its own SetInput.
SetFrames Build(const ConfigControls& c) {
  SetInput in;
  in.controls = c;
  return BuildSetFrames(in);
}

// Record byte k of a Set.
uint8_t RecordByte(const ConfigControls& c, int k) {
  // The record frame has an 8-byte header, so record byte k sits at index 8 + k, and byte 0 is the
  // sum of bytes 1 … 15. A wrong size is reported, and 0 is returned rather than reading out of
  // range.
  const SetFrames f = Build(c);
  EXPECT_TRUE(f.problem.isEmpty()) << f.problem.toStdString();
  EXPECT_EQ(f.record.size(), 24u);
  return f.record.size() == 24 ? f.record[8 + k] : 0;
}

TEST(ConfigRecord, ExampleFramesByteForByte) {
  ConfigControls old = Unified();
  old.deviceVersion = 0x16;
  // Worked checksum: the unified bytes 1 … 15 sum to 0x2D2, kept as D2. Below firmware 0x17, flags
  // byte 5 gains bit 0 (1E → 1F), and byte 0 rises by the same one to D3.
  const struct {
    const char* name;
    ConfigControls controls;
    const char* frame;
  } cases[] = {
      {"unified", Unified(),
       "C0 06 18 03 02 00 00 00 D2 B8 01 00 FC 1E 00 FF 00 00 00 00 00 00 00 00"},
      {"below 0x17", old,
       "C0 06 18 03 02 00 00 00 D3 B8 01 00 FC 1F 00 FF 00 00 00 00 00 00 00 00"},
      {"per-channel", PerChannel(),
       "C0 06 18 03 02 00 00 00 69 FA 83 FF 05 95 81 02 05 C9 02 00 00 00 00 00"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const SetFrames f = Build(t.controls);
    EXPECT_TRUE(f.problem.isEmpty());
    EXPECT_EQ(Show(f.record), Show(Hex(t.frame)));
    EXPECT_TRUE(f.blocks.empty());
    EXPECT_TRUE(f.notes.isEmpty());
    // The three copies differ only in the address byte.
    for (int copy = 0; copy < 3; ++copy) {
      Bytes expected = Hex(t.frame);
      // Only header byte 7 changes between copies: it is 0x00, 0x10 and 0x20 for copies 0, 1 and
      // 2.
      expected[7] = static_cast<uint8_t>(0x10 * copy);
      EXPECT_EQ(Show(RecordCopy(f.record, copy)), Show(expected));
    }
  }
}

// Bits as these cases trace them from the default 0x1E. MODBUS adds bit 7 (0x9E), wireless adds
// bit 5 (0x3E), Lowpower1 adds bit 6 (0x5E), Lowpower2 adds bit 0 (0x1F) and Lowpower3 adds both
// (0x5F). Turning off priority, stop-on-open or unified drops bit 1, 2 or 3. Bit 0 is also forced
// below firmware 0x17 (0x00 and 0x16 but not 0xFF) and on RS10 and RS10-1, but not on RS100.
TEST(ConfigRecord, FlagsByteSteps) {
  using Change = std::function<void(ConfigControls&)>;
  const struct {
    const char* name;
    Change change;
    uint8_t flags;
  } cases[] = {
      {"defaults", [](ConfigControls&) {}, 0x1E},
      {"firmware 0x16", [](ConfigControls& c) { c.deviceVersion = 0x16; }, 0x1F},
      {"firmware 0x00", [](ConfigControls& c) { c.deviceVersion = 0x00; }, 0x1F},
      {"firmware 0xFF", [](ConfigControls& c) { c.deviceVersion = 0xFF; }, 0x1E},
      {"RS10", [](ConfigControls& c) { c.model = "RS10"; }, 0x1F},
      {"RS10-1", [](ConfigControls& c) { c.model = "RS10-1"; }, 0x1F},
      {"RS100 is no RS10", [](ConfigControls& c) { c.model = "RS100"; }, 0x1E},
      {"Lowpower1", [](ConfigControls& c) { c.powerIndex = 1; }, 0x5E},
      {"Lowpower2", [](ConfigControls& c) { c.powerIndex = 2; }, 0x1F},
      {"Lowpower3", [](ConfigControls& c) { c.powerIndex = 3; }, 0x5F},
      {"no power mode", [](ConfigControls& c) { c.powerIndex = -1; }, 0x1E},
      {"MODBUS", [](ConfigControls& c) { c.modbus = true; }, 0x9E},
      {"wireless", [](ConfigControls& c) { c.wireless = true; }, 0x3E},
      {"no priority", [](ConfigControls& c) { c.priority = false; }, 0x1C},
      {"no stop on open", [](ConfigControls& c) { c.openStopAll = false; }, 0x1A},
      {"per-channel", [](ConfigControls& c) { c.unified = false; }, 0x16},
      {"everything set",
       [](ConfigControls& c) {
         c.modbus = c.wireless = true;
         c.powerIndex = 3;
       },
       0xFF},
      {"KXA200 T/R, wireless, Lowpower1, rest off",
       [](ConfigControls& c) {
         // On KXA200, Lowpower1 sets bits 0 and 6, and T/R sampling sets bit 5 while clearing bit
         // 4: 0x08 (unified) + 0x20 + 0x41 = 0x69.
         c.model = "KXA200";
         c.trSampling = c.wireless = true;
         c.powerIndex = 1;
         c.modbus = c.priority = c.openStopAll = false;
       },
       0x69},
      // On KXA200 bit 5 is T/R sampling, not the wireless box, and bit 0 the power mode,
      // even on old firmware.
      {"KXA200 wireless without T/R, old firmware",
       [](ConfigControls& c) {
         c.model = "KXA200";
         c.wireless = true;
         c.deviceVersion = 0x10;
       },
       0x1E},
      {"KXA200 no power mode",
       [](ConfigControls& c) {
         // On KXA200, having no power mode writes bit 0, the same as Lowpower2 in the next case.
         c.model = "KXA200";
         c.powerIndex = -1;
       },
       0x1F},
      {"KXA200 Lowpower2",
       [](ConfigControls& c) {
         c.model = "KXA200";
         c.powerIndex = 2;
       },
       0x1F},
      {"KXA100 T/R",
       [](ConfigControls& c) {
         // KXA100 clears bit 4 for T/R (0x1E → 0x0E) but sets no bit 5; RT10 with T/R and wireless
         // gives 0x2E.
         c.model = "KXA100";
         c.trSampling = true;
       },
       0x0E},
      {"RT10 T/R wireless",
       [](ConfigControls& c) {
         c.model = "RT10";
         c.trSampling = c.wireless = true;
       },
       0x2E},
      {"T/R on another model", [](ConfigControls& c) { c.trSampling = true; }, 0x1E},
      {"KXA200 T/R per-channel",
       [](ConfigControls& c) {
         // Per-channel KXA200 with T/R: 0x16 loses bit 4 and gains bit 5, giving 0x26.
         c.model = "KXA200";
         c.trSampling = true;
         c.unified = false;
       },
       0x26},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ConfigControls c = Unified();
    t.change(c);
    // FlagsByte on its own and byte 5 of a built record must agree.
    EXPECT_EQ(FlagsByte(c), t.flags);
    EXPECT_EQ(RecordByte(c, 5), t.flags);
  }
}

// The device ID goes in the low six bits and parity in the top two: index 1 gives 0xC0, index 2
// gives 0x80 and any other index 0x00. So "5" with 1 is 0xC5 and "63" with 1 is 0xFF, while " 20 "
// is trimmed and read as 20, giving 0x14 | 0x80 = 0x94.
TEST(ConfigRecord, IdAndParityByte) {
  const struct {
    const char* id;
    int parity;
    uint8_t byte;
  } cases[] = {
      {"5", 1, 0xC5},  {"5", 2, 0x85},  {"5", 3, 0x05}, {"5", 4, 0x05},    {"5", 0, 0x05},
      {"5", -1, 0x05}, {"63", 1, 0xFF}, {"0", 0, 0x00}, {" 20 ", 2, 0x94}, {"+7", 0, 0x07},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.id) + " parity " + std::to_string(t.parity));
    ConfigControls c = Unified();
    c.idText = t.id;
    c.parityIndex = t.parity;
    EXPECT_EQ(RecordByte(c, 2), t.byte);
  }
}

// A bad ID blocks every frame, not just the record, although these controls also ask for a custom2
// block, the smart-keyboard map and key entries. Text that is not a whole number and a number
// outside 0 … 63 get different messages; 99999999999 is still reported as a number that does not
// fit.
TEST(ConfigRecord, DeviceIdThatDoesNotFitStopsTheWholeSet) {
  const struct {
    const char* id;
    const char* problem;
  } cases[] = {
      {"",
       "The device ID '' is not a whole number: choose one from the list or type 0 … 63. "
       "Nothing was sent."},
      {"abc",
       "The device ID 'abc' is not a whole number: choose one from the list or type 0 … "
       "63. Nothing was sent."},
      {"1.5",
       "The device ID '1.5' is not a whole number: choose one from the list or type 0 … "
       "63. Nothing was sent."},
      {"64", "The device ID 64 does not fit: the module keeps IDs 0 … 63. Nothing was sent."},
      {"200", "The device ID 200 does not fit: the module keeps IDs 0 … 63. Nothing was sent."},
      {"-1", "The device ID -1 does not fit: the module keeps IDs 0 … 63. Nothing was sent."},
      {"99999999999",
       "The device ID 99999999999 does not fit: the module keeps IDs 0 … 63. "
       "Nothing was sent."},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.id);
    SetInput in;
    in.controls = Unified();
    in.controls.idText = QString::fromUtf8(t.id);
    // Every block would be due: none of them may be built.
    in.controls.roadText[0] = "custom2";
    in.controls.triggerText = "Key Board3";
    in.controls.wireless = true;
    const SetFrames f = BuildSetFrames(in);
    EXPECT_EQ(f.problem, QString::fromUtf8(t.problem));
    EXPECT_TRUE(f.record.empty());
    EXPECT_TRUE(f.blocks.empty());
  }
}

// The baud text must match one of the seven exactly, in both directions. There is no trimming, no
// lower-case unit and no bare number; each of these gives 0xFF. Codes off the table, 0xFF among
// them, give empty text.
TEST(ConfigRecord, BaudCodes) {
  const struct {
    const char* text;
    uint8_t code;
  } cases[] = {
      {"4800 BPS", 0x70},  {"9600 BPS", 0xB8},  {"14400 BPS", 0xD0},  {"19200 BPS", 0xDC},
      {"38400 BPS", 0xEE}, {"57600 BPS", 0xF4}, {"115200 BPS", 0xFA},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(BaudCode(t.text), t.code);
    EXPECT_EQ(BaudText(t.code), QString(t.text));
    ConfigControls c = Unified();
    c.baudText = t.text;
    EXPECT_EQ(RecordByte(c, 1), t.code);
  }
  for (const char* typed : {"1200 BPS", "9600", "9600 bps", " 9600 BPS", ""}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(BaudCode(typed), 0xFF);
  }
  // +code widens the uint8_t so that a failure prints a number, not a character.
  for (uint8_t code : {0x00, 0x71, 0xB9, 0xFF}) EXPECT_TRUE(BaudText(code).isEmpty()) << +code;
}

// Unified byte 3 carries the trigger index with bit 7 set, always for indices 1 and 3 and for the
// others only with no sampling while playing; that option also makes byte 8 0xFF. Bytes 9 … 15,
// one per channel, repeat the index, and index -1 writes 0xFF into byte 3 and into the channel
// bytes.
TEST(ConfigRecord, UnifiedTriggerModeBytes) {
  const struct {
    int index;
    bool noSample;
    uint8_t byte3, byte8, modes;
  } cases[] = {
      {0, false, 0x00, 0x00, 0x00},  {1, false, 0x81, 0x00, 0x01},  {3, false, 0x83, 0x00, 0x03},
      {2, false, 0x02, 0x00, 0x02},  {2, true, 0x82, 0xFF, 0x02},   {15, true, 0x8F, 0xFF, 0x0F},
      {11, false, 0x0B, 0x00, 0x0B}, {-1, false, 0xFF, 0x00, 0xFF},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.index) + (t.noSample ? " no sampling" : ""));
    ConfigControls c = Unified();
    c.triggerIndex = t.index;
    c.noSampleWhilePlaying = t.noSample;
    const SetFrames f = Build(c);
    ASSERT_EQ(f.record.size(), 24u);
    EXPECT_EQ(f.record[8 + 3], t.byte3);
    EXPECT_EQ(f.record[8 + 8], t.byte8);
    for (int k = 9; k <= 15; ++k) EXPECT_EQ(f.record[8 + k], t.modes) << k;
    // Bytes the unified column fixes, whatever the channels say.
    EXPECT_EQ(f.record[8 + 4], 0xFC);
    EXPECT_EQ(f.record[8 + 6], 0x00);
    EXPECT_EQ(f.record[8 + 7], 0xFF);
  }
}

TEST(ConfigRecord, ChannelModeBytes) {
  using Change = std::function<void(ConfigControls&)>;
  // Channel n's mode goes to byte 8 + n for channels 1 … 7, and channel 8's goes to byte 4 (0xFF
  // when unselected). Only channel 1's custom1 and custom2, recognised by their text in either
  // language, become 0xC9 and 0xCA; on channel 2, custom1 stays its index 6. The bit bytes put
  // channel n in bit n - 1: no sampling in byte 8 (0x05 | 0x80 = 0x85), priority in byte 7 (0x02 |
  // 0x40) and stop-on-open in byte 6 (0x81 | 0x08).
  const struct {
    const char* name;
    Change change;
    int byte;
    uint8_t value;
  } cases[] = {
      {"channel 1 custom1 Chinese", [](ConfigControls&) {}, 9, 0xC9},
      {"channel 1 custom1 English", [](ConfigControls& c) { c.roadText[0] = "custom1"; }, 9, 0xC9},
      {"channel 1 custom2 Chinese",
       [](ConfigControls& c) {
         c.roadIndex[0] = 7;
         c.roadText[0] = "专用功能2";
       },
       9, 0xCA},
      {"channel 1 custom2 English",
       [](ConfigControls& c) {
         c.roadIndex[0] = 7;
         c.roadText[0] = "custom2";
       },
       9, 0xCA},
      {"channel 2 custom1 is its index",
       [](ConfigControls& c) {
         c.roadIndex[1] = 6;
         c.roadText[1] = "custom1";
       },
       10, 0x06},
      {"channel 1 without selection",
       [](ConfigControls& c) {
         c.roadIndex[0] = -1;
         c.roadText[0] = "";
       },
       9, 0xFF},
      {"channel 7", [](ConfigControls& c) { c.roadIndex[6] = 4; }, 15, 0x04},
      {"channel 8 without selection", [](ConfigControls& c) { c.roadIndex[7] = -1; }, 4, 0xFF},
      {"unified: channel 1 custom1 is not read",
       [](ConfigControls& c) {
         c.unified = true;
         c.triggerIndex = 4;
       },
       9, 0x04},
      {"no sampling bits", [](ConfigControls& c) { c.playNoKey[7] = true; }, 8, 0x85},
      {"priority bits", [](ConfigControls& c) { c.stop[6] = true; }, 7, 0x42},
      {"stop-on-open bits", [](ConfigControls& c) { c.openStop[3] = true; }, 6, 0x89},
      {"per-channel trigger byte", [](ConfigControls& c) { c.noSampleWhilePlaying = true; }, 3,
       0xFF},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ConfigControls c = PerChannel();
    t.change(c);
    const SetFrames f = Build(c);
    ASSERT_EQ(f.record.size(), 24u);
    EXPECT_EQ(f.record[8 + t.byte], t.value);
    // Byte 0 must stay the 8-bit sum of bytes 1 … 15 after each change.
    uint8_t sum = 0;
    for (int k = 1; k < 16; ++k) sum = static_cast<uint8_t>(sum + f.record[8 + k]);
    EXPECT_EQ(f.record[8], sum);
  }
}

// A parameter block is a 24-byte frame. After the 8 header bytes, bytes 8 … 15 are record bytes 0
// … 7 with parameter bytes written over some of them, 16 … 22 repeat 8 … 14, and 23 takes record
// byte 15. custom2 writes up to 7 bytes from record byte 1; custom4 writes up to 5 bytes from byte
// 3 and copies bytes 3 and 4 into 1 and 2. Byte 0 is summed again over the new bytes.
TEST(ConfigRecord, ParameterBlocks) {
  ConfigControls custom2 = Unified();
  custom2.roadIndex[0] = 7;
  custom2.roadText[0] = "custom2";
  custom2.paramText = "12 34";
  ConfigControls custom4 = Unified();
  custom4.triggerIndex = 15;
  custom4.triggerText = "连续触发_专";
  custom4.paramText = "12 34";
  ConfigControls both = custom4;
  // The custom2 block is built from a record that already carries custom4's trigger, so its byte 3
  // is 0F.
  both.roadText[0] = "专用功能2";
  ConfigControls perChannel = PerChannel();  // the block does not depend on the setting
  perChannel.roadIndex[0] = 7;
  perChannel.roadText[0] = "custom2";
  perChannel.paramText = "AB";
  ConfigControls defaultText = custom2;
  // "1" parses as 0x10, because a lone digit becomes a high nibble, so only byte 1 changes (10 01
  // instead of B8 01) and the sum becomes 0x2A.
  defaultText.paramText = "1";
  ConfigControls oneByte4 = custom4;
  oneByte4.paramText = "AB";
  ConfigControls long2 = custom2;
  long2.paramText = "11 22 33 44 55 66 77 88 99";
  ConfigControls long4 = custom4;
  long4.paramText = "11 22 33 44 55 66";
  ConfigControls empty2 = custom2;
  // Empty text leaves the record bytes as they are, and the block is still sent.
  empty2.paramText = "";

  const struct {
    const char* name;
    ConfigControls controls;
    std::vector<const char*> blocks;
    QStringList notes;
  } cases[] = {
      // Record D2 B8 01 00 FC 1E 00 FF 00 ...: 12 34, then record bytes 3..7, 15.
      {"custom2",
       custom2,
       {"C0 06 18 03 02 00 00 30 5F 12 34 00 FC 1E 00 FF 5F 12 34 00 FC 1E 00 00"},
       {}},
      {"custom2, the default text 1",
       defaultText,
       {"C0 06 18 03 02 00 00 30 2A 10 01 00 FC 1E 00 FF 2A 10 01 00 FC 1E 00 00"},
       {}},
      {"custom2, empty text",
       empty2,
       {"C0 06 18 03 02 00 00 30 D2 B8 01 00 FC 1E 00 FF D2 B8 01 00 FC 1E 00 00"},
       {}},
      // Record 69 FA 83 FF 05 95 81 02 05 CA 02 00 ..: its bytes 2..7 and 15 stay.
      {"custom2 per-channel",
       perChannel,
       {"C0 06 18 03 02 00 00 30 4A AB 83 FF 05 95 81 02 4A AB 83 FF 05 95 81 00"},
       {}},
      // Record 4A B8 01 0F FC 1E 00 FF 00 0F*7: 12 34 in 3, 4 and again in 1, 2.
      {"custom4",
       custom4,
       {"C0 06 18 03 02 00 00 30 A9 12 34 12 34 1E 00 FF A9 12 34 12 34 1E 00 0F"},
       {}},
      // Block byte 4 keeps the record's FC and goes to byte 2.
      {"custom4, one byte",
       oneByte4,
       {"C0 06 18 03 02 00 00 30 6B AB FC AB FC 1E 00 FF 6B AB FC AB FC 1E 00 0F"},
       {}},
      {"both: custom2 first, custom4 over it",
       both,
       {"C0 06 18 03 02 00 00 30 6E 12 34 0F FC 1E 00 FF 6E 12 34 0F FC 1E 00 0F",
        "C0 06 18 03 02 00 00 30 A9 12 34 12 34 1E 00 FF A9 12 34 12 34 1E 00 0F"},
       {}},
      {"custom2 takes 7 bytes",
       long2,
       {"C0 06 18 03 02 00 00 30 DC 11 22 33 44 55 66 77 DC 11 22 33 44 55 66 00"},
       {"Edit2 holds 9 parameter bytes; the custom2 block takes 7, the rest is ignored."}},
      {"custom4 takes 5 bytes",
       long4,
       {"C0 06 18 03 02 00 00 30 32 11 22 11 22 33 44 55 32 11 22 11 22 33 44 0F"},
       {"Edit2 holds 6 parameter bytes; the custom4 block takes 5, the rest is ignored."}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const SetFrames f = Build(t.controls);
    EXPECT_TRUE(f.problem.isEmpty());
    ASSERT_EQ(f.blocks.size(), t.blocks.size());
    for (size_t i = 0; i < t.blocks.size(); ++i) {
      EXPECT_EQ(Show(f.blocks[i]), Show(Hex(t.blocks[i]))) << i;
      // Byte 8 sums 9..15 and 16..22 repeat 8..14, whatever the text.
      uint8_t sum = 0;
      for (int k = 9; k <= 15; ++k) sum = static_cast<uint8_t>(sum + f.blocks[i][k]);
      EXPECT_EQ(f.blocks[i][8], sum);
      for (int k = 8; k <= 14; ++k) EXPECT_EQ(f.blocks[i][k + 8], f.blocks[i][k]);
    }
    // Notes appear only when the text holds more bytes than the block takes.
    EXPECT_EQ(f.notes, t.notes);
  }
}

// With both blocks due, each gets its own note, and each note counts all 100 bytes though the
// block uses 7 or 5.
TEST(ConfigRecord, BothBlocksWithTooManyBytesNoteEach) {
  ConfigControls c = Unified();
  c.roadText[0] = "custom2";
  c.triggerIndex = 15;
  c.triggerText = "custom4";
  c.paramText = QString("AA ").repeated(100);  // 300 characters
  const SetFrames f = Build(c);
  ASSERT_EQ(f.blocks.size(), 2u);
  EXPECT_EQ(f.notes, QStringList({
                         "Edit2 holds 100 parameter bytes; the custom2 block takes 7, the rest is "
                         "ignored.",
                         "Edit2 holds 100 parameter bytes; the custom4 block takes 5, the rest is "
                         "ignored.",
                     }));
  for (const Bytes& b : f.blocks) {
    EXPECT_EQ(b.size(), 24u);
    // custom4 copies its bytes 3 and 4 into 1 and 2, so every data byte is AA in both blocks.
    for (int k = 9; k <= 15; ++k) EXPECT_EQ(b[k], 0xAA) << k;
    EXPECT_EQ(b[23], 0x0F);  // record byte 15 under both
  }
}

// As the cases show, two hex digits make a byte, and a blank ends a pending single digit, which
// becomes a high nibble ("1 2" → 10 20, "123" → 12 30). Any other character that is not a hex
// digit counts as digit 0 ("G1" → 01). Output stops at capacity, nothing is written for a capacity
// of 0 or less, and the return value is the number of bytes written.
TEST(ConfigRecord, ParseHexText) {
  const struct {
    QString text;
    int capacity;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"12 34 56", 8, {0x12, 0x34, 0x56}},
      {"FF FF FF", 8, {0xFF, 0xFF, 0xFF}},
      {"ff ab", 8, {0xFF, 0xAB}},
      {"123", 8, {0x12, 0x30}},
      {"G1", 8, {0x01}},
      {"", 8, {}},
      {"   ", 8, {}},
      {"1", 8, {0x10}},
      {"1 2", 8, {0x10, 0x20}},
      {"  12   34 ", 8, {0x12, 0x34}},
      {"1234", 8, {0x12, 0x34}},
      {"12 34 56", 2, {0x12, 0x34}},
      {"12 34 56", 0, {}},
      {"12 34 56", -1, {}},
      {"键12", 8, {0x01, 0x20}},
      {QString("AB ").repeated(100), 7, {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}},
      {QString("A").repeated(255), 3, {0xAA, 0xAA, 0xAA}},
      // The whole text is read: a length of 256 or more does not wrap to a short text.
      {QString(" ").repeated(256) + "12", 4, {0x12}},
      {QString("01").repeated(128), 200, std::vector<uint8_t>(128, 0x01)},
      {QString("C3").repeated(300), 255, std::vector<uint8_t>(255, 0xC3)},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE("'" + t.text.left(20).toStdString() + "' length " + std::to_string(t.text.size()) +
                 " capacity " + std::to_string(t.capacity));
    // Room around the output: nothing may be written past capacity.
    std::vector<uint8_t> buffer(300, 0xEE);
    // Output starts one past the start of the buffer, so a write before it would show as well.
    const int n = ParseHexText(t.text, buffer.data() + 1, t.capacity);
    ASSERT_EQ(n, static_cast<int>(t.bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.begin() + 1 + n), t.bytes);
    EXPECT_EQ(buffer[0], 0xEE);
    for (size_t i = 1 + n; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  }
  // A null output with capacity 0 writes nothing and returns 0.
  EXPECT_EQ(ParseHexText("12", nullptr, 0), 0);
  // HexByteCount counts every byte in the text with no capacity: 300 characters give 100, and
  // "123" gives 2.
  EXPECT_EQ(HexByteCount(QString("AB ").repeated(100)), 100);
  EXPECT_EQ(HexByteCount("123"), 2);
}

// The 64-byte keypad map: byte p holds entry p for positions 1 … 31, byte 0 is the 8-bit sum of
// entries 1 … 32, and bytes 32 … 63 repeat 0 … 31, so entry 32 shows only through the sum. A
// trigger adds 0x80 to the value modulo 256: 3 → 0x83, 200 → 0x48.
TEST(KeypadMap, Block) {
  const struct {
    const char* name;
    std::vector<std::array<int, 3>> entries;     // position, value, trigger
    std::vector<std::pair<int, uint8_t>> bytes;  // block bytes, the rest 0
  } cases[] = {
      {"defaults: all 0", {}, {}},
      {"position 5, value 3, trigger", {{5, 3, 1}}, {{0, 0x83}, {5, 0x83}, {32, 0x83}, {37, 0x83}}},
      {"value 200 with trigger", {{1, 200, 1}}, {{0, 0x48}, {1, 0x48}, {32, 0x48}, {33, 0x48}}},
      {"value 200 without", {{31, 200, 0}}, {{0, 0xC8}, {31, 0xC8}, {32, 0xC8}, {63, 0xC8}}},
      {"entry 32 counts in the sum only", {{32, 7, 0}}, {{0, 0x07}, {32, 0x07}}},
      {"the sum wraps",
       {{2, 0xFF, 0}, {3, 0x02, 0}},
       {{0, 0x01}, {2, 0xFF}, {3, 0x02}, {32, 0x01}, {34, 0xFF}, {35, 0x02}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    KeypadTables tables;
    for (const auto& e : t.entries) {
      tables.KeyValue[e[0]] = static_cast<uint8_t>(e[1]);
      tables.KeyTrigger[e[0]] = static_cast<uint8_t>(e[2]);
    }
    Bytes expected(64, 0x00);
    for (const auto& b : t.bytes) expected[b.first] = b.second;
    EXPECT_EQ(Show(KeypadMapBlock(tables)), Show(expected));

    // Sent with the smart keyboard selected, the map goes out as one block behind an 8-byte
    // header.
    SetInput in;
    in.controls = Unified();
    in.controls.triggerIndex = 11;
    in.controls.triggerText = "智能键盘";
    in.keypad = tables;
    const SetFrames f = BuildSetFrames(in);
    ASSERT_EQ(f.blocks.size(), 1u);
    Bytes frame = Hex("C0 06 48 03 02 00 00 40");
    frame.insert(frame.end(), expected.begin(), expected.end());
    EXPECT_EQ(Show(f.blocks[0]), Show(frame));
  }
  KeypadTables full;
  for (int p = 1; p <= 32; ++p) full.KeyValue[p] = 0xFF;
  EXPECT_EQ(KeypadMapBlock(full)[0], 0xE0);  // 32 × 0xFF, 8 bits
}

// Only these two texts match, and exactly; case, suffix and other keyboard names do not.
TEST(KeypadMap, SmartKeyboardTexts) {
  EXPECT_TRUE(IsSmartKeyboard("智能键盘"));
  EXPECT_TRUE(IsSmartKeyboard("Key Board3"));
  for (const char* other : {"Key Board", "Key Board2", "key board3", "", "扩展矩阵键盘"})
    EXPECT_FALSE(IsSmartKeyboard(QString::fromUtf8(other))) << other;
}

// BuildKeypadMap changes only the entries that usable rows name, and returns one note for each
// unusable row, numbered from 1. Rows with position 0 or an empty position are skipped without a
// note, and a later row for the same position wins. A trigger is set only by exactly 是, values
// keep their low byte (300 → 44, -1 → 255), and grid rows past 29 are not read.
TEST(KeypadMap, BuildFromGridRows) {
  using Rows = std::vector<KeypadRow>;
  // Rows filled by the settings file without a saved map: position 0 everywhere.
  Rows defaults;
  for (int r = 1; r <= 28; ++r) defaults.push_back({"0", QString::number(r), "否"});
  Rows thirty(30, KeypadRow{});
  thirty[29] = {"4", "9", "是"};  // grid row 30 is not read
  thirty[28] = {"6", "8", "是"};  // grid row 29 is

  const struct {
    const char* name;
    Rows rows;
    std::vector<std::array<int, 3>> changed;  // position, value, trigger
    QStringList notes;
  } cases[] = {
      {"captured rows",
       {{"5", "1", "否"}, {"9", "2", "是"}, {"32", "3", "否"}},
       {{5, 1, 0}, {9, 2, 1}, {32, 3, 0}},
       {}},
      {"defaults change nothing", defaults, {}, {}},
      {"empty positions are skipped", {{"", "7", "是"}, {"  ", "7", "是"}}, {}, {}},
      {"the later row wins", {{"5", "1", "是"}, {"5", "2", "否"}}, {{5, 2, 0}}, {}},
      {"trigger only on exactly 是",
       {{"1", "1", "是 "}, {"2", "2", "yes"}, {"3", "3", ""}, {"4", "4", "是"}},
       {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 1}},
       {}},
      {"value cut to its low byte",
       {{"7", "300", "否"}, {"8", "-1", "否"}},
       {{7, 44, 0}, {8, 255, 0}},
       {}},
      {"rows 1 .. 29 only", thirty, {{6, 8, 1}}, {}},
      {"unusable rows are noted and left out",
       {{"33", "1", "是"},
        {"x", "1", "是"},
        {"3", "", "是"},
        {"-2", "1", "否"},
        {"4", "v", "否"},
        {"2", "5", "否"}},
       {{2, 5, 0}},
       {"Keypad row 1: position 33 is not one of 1 … 32; the row is left out.",
        "Keypad row 2: the position 'x' is not a whole number; the row is left out.",
        "Keypad row 3: the key value '' is not a whole number; the row is left out.",
        "Keypad row 4: position -2 is not one of 1 … 32; the row is left out.",
        "Keypad row 5: the key value 'v' is not a whole number; the row is left out."}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // Earlier values: every entry 0x11 and marked, so what a row leaves alone shows.
    KeypadTables tables;
    for (int p = 0; p <= 32; ++p) {
      tables.KeyValue[p] = 0x11;
      tables.KeyTrigger[p] = 1;
    }
    KeypadTables expected = tables;
    for (const auto& e : t.changed) {
      expected.KeyValue[e[0]] = static_cast<uint8_t>(e[1]);
      expected.KeyTrigger[e[0]] = static_cast<uint8_t>(e[2]);
    }
    EXPECT_EQ(BuildKeypadMap(t.rows, &tables), t.notes);
    for (int p = 0; p <= 32; ++p) {
      EXPECT_EQ(tables.KeyValue[p], expected.KeyValue[p]) << p;
      EXPECT_EQ(tables.KeyTrigger[p], expected.KeyTrigger[p]) << p;
    }
  }
}

// A key entry is a 14-byte frame: 8 header bytes, then the three code bytes reversed, the segment
// number, the play count and 00. Missing code bytes are FF and lead because of the reversal ("12
// 34" → FF 34 12), and codes longer than three bytes are cut. Numbers are trimmed and cut to their
// low byte (300 → 2C), and empty numbers write FF.
TEST(KeyEntries, Frames) {
  const struct {
    const char* name;
    KeyRow row;
    const char* data;  // the six bytes of the entry
  } cases[] = {
      {"code reversed", {"12 34 56", "3", "255"}, "56 34 12 03 FF 00"},
      {"free entry", {"FF FF FF", "1", "1"}, "FF FF FF 01 01 00"},
      {"numbers cut to the low byte", {"AB CD EF", "300", "-1"}, "EF CD AB 2C FF 00"},
      {"blanks around numbers", {"01 02 03", " 7 ", " 9"}, "03 02 01 07 09 00"},
      {"short code: 0xFF where bytes are missing", {"12 34", "1", "1"}, "FF 34 12 01 01 00"},
      {"one byte", {"12", "1", "1"}, "FF FF 12 01 01 00"},
      {"empty row", {"", "", ""}, "FF FF FF FF FF 00"},
      {"long code: three bytes", {"11 22 33 44 55", "2", "2"}, "33 22 11 02 02 00"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    SetInput in;
    in.controls = Unified();
    in.controls.wireless = true;
    // The row under test sits at key 2, after a full entry whose bytes must not leak into it.
    in.keys = {{"AA BB CC", "5", "6"}, t.row};
    const SetFrames f = BuildSetFrames(in);
    EXPECT_TRUE(f.problem.isEmpty()) << f.problem.toStdString();
    ASSERT_EQ(f.blocks.size(), 64u);
    EXPECT_EQ(Show(f.blocks[0]), Show(Hex("C0 06 0E 03 02 00 01 00 CC BB AA 05 06 00")));
    Bytes expected = Hex("C0 06 0E 03 02 00 01 08");
    const Bytes data = Hex(t.data);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(Show(f.blocks[1]), Show(expected));
  }
}

// 70 rows are pushed and cut to 40, so rows 41 … 64 are absent. Entry i sits at 0x0100 + 8 × i,
// split over header bytes 6 and 7, so entry 63 is at 0x02F8.
TEST(KeyEntries, AllSixtyFourAddressesAndTheRowsNotGiven) {
  SetInput in;
  in.controls = Unified();
  in.controls.wireless = true;
  for (int i = 0; i < 70; ++i) in.keys.push_back({"01 02 03", QString::number(i), "1"});
  in.keys.resize(40);  // rows 41 .. 64 are empty
  const SetFrames f = BuildSetFrames(in);
  ASSERT_EQ(f.blocks.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    const Bytes& b = f.blocks[i];
    ASSERT_EQ(b.size(), 14u);
    const uint32_t a = 0x000100 + 8 * i;
    EXPECT_EQ(b[2], 0x0E);
    EXPECT_EQ(b[5], 0x00);
    EXPECT_EQ(b[6], static_cast<uint8_t>(a >> 8));
    EXPECT_EQ(b[7], static_cast<uint8_t>(a));
    const Bytes data(b.begin() + 8, b.end());
    EXPECT_EQ(Show(data), i < 40 ? Show({0x03, 0x02, 0x01, static_cast<uint8_t>(i), 0x01, 0x00})
                                 : Show(Hex("FF FF FF FF FF 00")));
  }
  // With wireless off, no key frames are built even though rows are present.
  in.controls.wireless = false;
  EXPECT_TRUE(BuildSetFrames(in).blocks.empty());
}

// A number that is not whole, in any row, stops the whole Set, and the message numbers the row
// from 1. A hex form such as 0x10 is not accepted.
TEST(KeyEntries, NumberThatIsNotWholeStopsTheWholeSet) {
  const struct {
    int row;  // 1-based
    KeyRow key;
    const char* problem;
  } cases[] = {
      {5,
       {"12 34 56", "x3", "1"},
       "Wireless key 5: the segment number 'x3' is not a whole number. Nothing was sent."},
      {64,
       {"12 34 56", "1", "1.5"},
       "Wireless key 64: the play count '1.5' is not a whole number. Nothing was sent."},
      {1,
       {"12 34 56", "0x10", "1"},
       "Wireless key 1: the segment number '0x10' is not a whole number. Nothing was sent."},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.problem);
    SetInput in;
    in.controls = Unified();
    in.controls.wireless = true;
    in.controls.roadText[0] = "custom2";
    in.keys.assign(64, KeyRow{"FF FF FF", "1", "1"});
    in.keys[t.row - 1] = t.key;
    const SetFrames f = BuildSetFrames(in);
    EXPECT_EQ(f.problem, QString(t.problem));
    EXPECT_TRUE(f.record.empty());
    EXPECT_TRUE(f.blocks.empty());
  }
}

// Blocks go out in this order: custom2 (header byte 7 is 0x30), then the 72-byte keypad map
// (0x40), then the 64 key entries from address 0x0100.
TEST(ConfigRecord, BlocksInSendOrder) {
  SetInput in;
  in.controls = Unified();
  in.controls.roadText[0] = "custom2";
  in.controls.triggerText = "Key Board3";
  in.controls.triggerIndex = 11;
  in.controls.wireless = true;
  SetFrames f = BuildSetFrames(in);
  ASSERT_EQ(f.blocks.size(), 1u + 1u + 64u);
  EXPECT_EQ(f.blocks[0][7], 0x30);
  EXPECT_EQ(f.blocks[1][7], 0x40);
  EXPECT_EQ(f.blocks[1].size(), 72u);
  EXPECT_EQ(f.blocks[2][7], 0x00);
  EXPECT_EQ(f.blocks[2][6], 0x01);

  // custom4 cannot be on with the smart keyboard (one list); it goes after custom2.
  in.controls.triggerText = "custom4";
  in.controls.triggerIndex = 15;
  f = BuildSetFrames(in);
  ASSERT_EQ(f.blocks.size(), 2u + 64u);
  EXPECT_EQ(f.blocks[0][7], 0x30);
  EXPECT_EQ(f.blocks[1][7], 0x30);
  EXPECT_EQ(f.blocks[2][6], 0x01);
}

// DecodeConfigReply reads five bytes laid out like record bytes 1 … 5, and unknown baud codes give
// empty text. The ID is the low six bits (0x85 → 5, 0xC0 → 0). A trigger byte of 0xFF or 0x10
// gives -1, and bit 7 of that byte gives no sampling. For power, bit 0 alone reads as Lowpower2
// and bits 0 and 6 as Lowpower3. Where Set forces bit 0 (below 0x17, on RS10 and on RS10-1), only
// bit 6 counts. On KXA200, bits 0 and 6 read as Lowpower1.
TEST(ConfigReadBack, Decode) {
  const struct {
    const char* name;
    std::array<uint8_t, 5> five;
    const char* model;
    uint8_t version;
    const char* baud;
    const char* id;
    int trigger;
    bool noSample;
    int power;
  } cases[] = {
      {"unified example",
       {0xB8, 0x01, 0x00, 0xFC, 0x1E},
       "KXB500",
       0x17,
       "9600 BPS",
       "1",
       0,
       false,
       0},
      {"ID 5 with Even",
       {0xFA, 0x85, 0x0B, 0xFC, 0x1E},
       "KXB500",
       0x17,
       "115200 BPS",
       "5",
       11,
       false,
       0},
      {"per-channel record",
       {0xFA, 0x83, 0xFF, 0x05, 0x95},
       "KXB500",
       0x18,
       "115200 BPS",
       "3",
       -1,
       true,
       2},
      {"unknown baud code", {0x12, 0x3F, 0x83, 0xFC, 0x5E}, "KXB500", 0x18, "", "63", 3, true, 1},
      {"mode 16 has no item",
       {0x70, 0xC0, 0x10, 0xFC, 0x5F},
       "KXB500",
       0x18,
       "4800 BPS",
       "0",
       -1,
       false,
       3},
      {"forced bit 0 on old firmware",
       {0xB8, 0x01, 0x00, 0xFC, 0x1F},
       "KXB500",
       0x16,
       "9600 BPS",
       "1",
       0,
       false,
       0},
      {"forced bit 0, Lowpower1",
       {0xB8, 0x01, 0x00, 0xFC, 0x5F},
       "KXB500",
       0x16,
       "9600 BPS",
       "1",
       0,
       false,
       1},
      {"forced bit 0 on RS10",
       {0xB8, 0x01, 0x00, 0xFC, 0x1F},
       "RS10",
       0x18,
       "9600 BPS",
       "1",
       0,
       false,
       0},
      {"forced bit 0 on RS10-1",
       {0xB8, 0x01, 0x00, 0xFC, 0x5F},
       "RS10-1",
       0x18,
       "9600 BPS",
       "1",
       0,
       false,
       1},
      {"KXA200 Lowpower1 or 3",
       {0xB8, 0x01, 0x00, 0xFC, 0x69},
       "KXA200",
       0x16,
       "9600 BPS",
       "1",
       0,
       false,
       1},
      {"KXA200 bit 0 alone",
       {0xB8, 0x01, 0x00, 0xFC, 0x1F},
       "KXA200",
       0x16,
       "9600 BPS",
       "1",
       0,
       false,
       2},
      {"KXA200 standard",
       {0xB8, 0x01, 0x00, 0xFC, 0x1E},
       "KXA200",
       0x16,
       "9600 BPS",
       "1",
       0,
       false,
       0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const ConfigReadBack r = DecodeConfigReply(t.five.data(), t.model, t.version);
    EXPECT_EQ(r.baudText, QString(t.baud));
    EXPECT_EQ(r.idText, QString(t.id));
    EXPECT_EQ(r.triggerIndex, t.trigger);
    EXPECT_EQ(r.noSampleWhilePlaying, t.noSample);
    EXPECT_EQ(r.powerIndex, t.power);
  }
}

// What Set writes, read back: the power mode comes back wherever the flags byte can say it.
TEST(ConfigReadBack, PowerModeAfterSet) {
  // Where bit 0 is forced, Lowpower2 comes back as standard and Lowpower3 as Lowpower1; on KXA200,
  // Lowpower3 also comes back as Lowpower1. Each case runs both unified and per-channel with T/R
  // on, so neither the layout nor bit 5 may disturb the decode.
  const struct {
    const char* model;
    uint8_t version;
    int back[4];  // read-back of standard, Lowpower1, Lowpower2, Lowpower3
  } cases[] = {
      {"KXB500", 0x17, {0, 1, 2, 3}}, {"KXB500", 0x16, {0, 1, 0, 1}},
      {"RS10", 0x18, {0, 1, 0, 1}},   {"RS10-1", 0x20, {0, 1, 0, 1}},
      {"KXA200", 0x18, {0, 1, 2, 1}}, {"KXA200", 0x10, {0, 1, 2, 1}},
  };
  for (const auto& t : cases) {
    for (int power = 0; power < 4; ++power) {
      for (bool unified : {true, false}) {
        SCOPED_TRACE(std::string(t.model) + " power " + std::to_string(power) +
                     (unified ? " unified" : " per-channel"));
        ConfigControls c = unified ? Unified() : PerChannel();
        c.model = t.model;
        c.deviceVersion = t.version;
        c.powerIndex = power;
        c.trSampling = true;
        c.triggerIndex = 7;
        c.noSampleWhilePlaying = true;
        const SetFrames f = Build(c);
        ASSERT_EQ(f.record.size(), 24u);
        // &f.record[9] is record byte 1, so the reply gets bytes 1 … 5 of what Set wrote.
        const ConfigReadBack r = DecodeConfigReply(&f.record[9], t.model, t.version);
        EXPECT_EQ(r.powerIndex, t.back[power]);
        EXPECT_EQ(r.baudText, c.baudText);
        EXPECT_EQ(r.idText, c.idText);
        // Per-channel records carry 0xFF in byte 3, which reads back as -1.
        EXPECT_EQ(r.triggerIndex, unified ? 7 : -1);
        EXPECT_TRUE(r.noSampleWhilePlaying);
      }
    }
  }
}

}  // namespace
