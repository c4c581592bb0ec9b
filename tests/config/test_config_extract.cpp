// A configuration sector turned back into a settings file (and a key file): Set, given those
// files, writes the same sector again. What a settings file cannot say is named.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/ProfileFile.h"
#include "app/SettingsKeys.h"
#include "config/ConfigExtract.h"
#include "config/KeyTable.h"
#include "config/SettingsConfig.h"
#include "download/Verify.h"

using namespace qv;

namespace {

// What Set writes for these settings and key rows, as the command line builds it.
Bytes SectorFor(const SettingsValues& v, const std::vector<KeyRow>& keys, uint8_t version) {
  // Built the way the command line builds it. The controls and the keypad grid come from the
  // settings, and the key rows join only when the controls say wireless, so a case that is not
  // wireless ignores any keys it is handed.
  SetInput in;
  in.controls = ControlsFromSettings(v, version);
  std::vector<KeypadRow> rows = KeypadRowsFromSettings(v);
  // Pads or cuts the grid to kKeypadGridRows. The added default rows have empty positions, which
  // BuildKeypadMap skips, so padding never changes the map.
  rows.resize(kKeypadGridRows);
  BuildKeypadMap(rows, &in.keypad);
  if (in.controls.wireless) in.keys = keys;
  const SetFrames frames = BuildSetFrames(in);
  // EXPECT rather than ASSERT because the helper must return a value: a problem is reported and
  // the sector is still taken from the frames.
  EXPECT_TRUE(frames.problem.isEmpty()) << frames.problem.toStdString();
  return ConfigSectorAfterSet(frames);
}

// Returns an empty string when the two match, so comparing with "" both checks them and names
// where they part. A mismatch at offset 21 reads "byte 0x15", and equal prefixes of unequal length
// read "size".
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return "byte 0x" + QString::number(i, 16).toStdString();
  return a.size() == b.size() ? "" : "size";
}

// One round trip: raw settings keys, the model name (looked up in ModelItems() for TYPE), the
// firmware version (0x18 unless given) and the key rows, which only the wireless cases fill.
struct Case {
  const char* what;
  QMap<QString, QString> settings;
  QString model;
  uint8_t version = 0x18;
  std::vector<KeyRow> keys = {};
};

// Filled entries sit at the first, second and last of the kKeyEntries addresses.
std::vector<KeyRow> SomeKeys() {
  std::vector<KeyRow> keys(kKeyEntries);
  keys[0] = {"12 34 56", "3", "255"};
  keys[1] = {"AB CD EF", "0", "1"};
  keys[63] = {"01 02 03", "17", "2"};
  return keys;  // the rest empty: Set writes FF for them
}

}  // namespace

// Each case goes from settings to a sector, through ExtractConfig to a settings file (and key
// file), and back to a sector, and the two sectors must match byte for byte. On the way the test
// checks the written keys, the port and the number of files.
TEST(ConfigExtract, SetGivenTheExtractedFilesWritesTheSameSector) {
  const Case cases[] = {
      {"the defaults", {}, "KXB500"},
      {"unified, every flag",
       {{"BPS", "6"},
        {"ID", "19"},
        {"PARITY", "1"},
        {"MODBUS", "1"},
        {"XH", "3"},
        {"CY", "1"},
        {"POWER", "3"},
        {"QX", "0"},
        {"CLOSEKEEP", "1"}},
       "KXB500"},
      {"even parity, a looping mode without CY",
       {{"PARITY", "2"}, {"XH", "1"}, {"POWER", "2"}},
       "KXB500"},
      {"custom2 on channel 1 and the smart keyboard",
       {{"BoxRoad1", "7"},
        {"E2", "12 34 56"},
        {"XH", "11"},
        {"keyposition1", "5"},
        {"keyvalue1", "3"},
        {"trigger1", "是"},
        {"keyposition2", "32"},
        {"keyvalue2", "9"},
        {"keyposition3", "1"},
        {"keyvalue3", "127"}},
       "KXB500"},
      {"custom4", {{"XH", "15"}, {"E2", "A1 B2 C3 D4 E5"}}, "KXB500"},
      {"per channel",
       {{"Key_Ctrl_Same", "0"},
        {"NOT_Key_Ctrl_Same", "1"},
        {"BoxRoad1", "6"},
        {"BoxRoad2", "2"},
        {"BoxRoad5", "7"},
        {"BoxRoad8", "5"},
        {"OPEN_STOP1", "1"},
        {"OPEN_STOP8", "1"},
        {"Stop2", "0"},
        {"NoKey3", "0"},
        {"POWER", "1"}},
       "KXB500"},
      {"per channel with custom2 and the smart keyboard's map",
       {{"Key_Ctrl_Same", "0"},
        {"NOT_Key_Ctrl_Same", "1"},
        {"BoxRoad1", "7"},
        {"E2", "01 02 03 04 05 06 07"},
        {"XH", "11"},
        {"keyposition4", "7"},
        {"keyvalue4", "1"}},
       "KXB500"},
      {"per channel with custom4's block",
       {{"Key_Ctrl_Same", "0"}, {"NOT_Key_Ctrl_Same", "1"}, {"XH", "15"}, {"E2", "99"}},
       "KXB500"},
      {"wireless with a key table", {{"wireless", "1"}}, "KXA100", 0x18, SomeKeys()},
      {"wireless, no key file: the empty table", {{"wireless", "1"}}, "RT10"},
      {"KXA200: T/R sampling in bit 5", {{"TR_D", "1"}, {"POWER", "2"}}, "KXA200"},
      {"KXA100: T/R sampling clears bit 4", {{"TR_D", "1"}, {"POWER", "1"}}, "KXA100"},
      {"old firmware sets power bit B", {{"POWER", "1"}}, "KXB500", 0x16},
      {"RS10 sets power bit B", {{"POWER", "3"}}, "RS10"},
      {"no model from the list", {{"POWER", "2"}, {"BPS", "0"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMap<QString, QString> settings = c.settings;
    // TYPE holds the model's position in ModelItems(), so the sector is built for the same model
    // ExtractConfig is told about; the empty model name of the last case goes through the same
    // lookup.
    settings["TYPE"] = QString::number(ModelItems().indexOf(c.model));
    const Bytes sector = SectorFor(SettingsValues(QString(), settings), c.keys, c.version);

    // The port name given here must come back as the COM entry of the written file.
    const ExtractedConfig x = ExtractConfig(sector, c.model, c.version, "ttyUSB0");
    ASSERT_TRUE(x.configured);
    // An empty notes list means the settings file can carry everything this sector holds.
    EXPECT_TRUE(x.notes.isEmpty()) << x.notes.join("; ").toStdString();
    QTemporaryDir dir;
    const QString ini = dir.filePath("VO_vaviz.INI");
    const QString keys = dir.filePath("keys.INI");
    QString error;
    ASSERT_TRUE(WriteExtractedSettings(ini, x, &error)) << error.toStdString();
    std::vector<KeyRow> rows;
    // Only a wireless extract writes a key file; otherwise rows stays empty, which SectorFor
    // ignores anyway when wireless is off.
    if (x.wireless) {
      ASSERT_TRUE(WriteExtractedKeys(keys, x, &error)) << error.toStdString();
      rows = LoadKeyFile(keys);
    }
    // The rebuild reads only the written file: the override map is empty, so every value comes
    // from disk.
    EXPECT_EQ(FirstDifference(SectorFor(SettingsValues(ini, {}), rows, c.version), sector), "");
    // The file is the window's: every key it saves for the module (the window's own language
    // is the station's, not the module's), in its order, then the parity.
    QStringList written;
    for (const auto& kv : x.settings) written << kv.first;
    QStringList want = SettingsKeys();
    want.removeAll(LanguageKey());
    EXPECT_EQ(written, want << "PARITY");
    EXPECT_EQ(ReadProfileString(ini, SettingsSection(), "COM", ""), "ttyUSB0");
    // Hidden files are counted too, so any extra file left beside the settings or key file changes
    // the count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), x.wireless ? 2 : 1);
  }
}

// Each case spoils one thing in an otherwise valid default sector and looks for its phrase in the
// joined notes, so other notes may appear as well. For example, masking sector byte 2 with 0xC0
// keeps its top two bits and clears the low six, which the extract reads as device ID 0.
TEST(ConfigExtract, NamesWhatTheSettingsFileCannotSay) {
  struct Odd {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* note;
  } cases[] = {
      {"an erased sector", [](Bytes& s) { std::fill(s.begin(), s.end(), 0xFF); },
       "the configuration sector holds no record"},
      {"device ID 0", [](Bytes& s) { s[2] &= 0xC0; }, "the device ID 0 is not one of the list's"},
      {"a baud code of none of the seven", [](Bytes& s) { s[1] = 0xFF; },
       "the baud code 0xff is none of the baud rates"},
      {"parity bits 01", [](Bytes& s) { s[2] = static_cast<uint8_t>((s[2] & 0x3F) | 0x40); },
       "the parity bits 01"},
      {"a copy that differs", [](Bytes& s) { s[0x15] ^= 0x01; },
       "configuration record copy 2 differs"},
      {"a checksum that does not match", [](Bytes& s) { s[0] ^= 0x10; }, "checksum does not match"},
  };
  const Bytes good = SectorFor(SettingsValues(QString(), {}), {}, 0x18);
  for (const Odd& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes sector = good;
    c.change(sector);
    const ExtractedConfig x = ExtractConfig(sector, "KXB500", 0x18, "p");
    EXPECT_TRUE(x.notes.join("; ").contains(QString::fromUtf8(c.note)))
        << x.notes.join("; ").toStdString();
  }
}

// The extract's writers must give exactly the bytes that the profile layer writes key by key and
// that SaveKeyFile writes for the key rows. They must also replace an existing file rather than
// merge into it.
TEST(ConfigExtract, TheFilesAreThoseTheWindowWritesAndReplaceOldOnesWhole) {
  QMap<QString, QString> settings = {
      {"wireless", "1"}, {"TYPE", "2"}, {"XH", "11"}, {"keyposition1", "5"}, {"trigger1", "是"}};
  const ExtractedConfig x = ExtractConfig(
      SectorFor(SettingsValues(QString(), settings), SomeKeys(), 0x18), "KXB500", 0x18, "COM3");
  ASSERT_TRUE(x.wireless);
  QTemporaryDir dir;
  QString error;
  // The same bytes as the profile layer's writes, one key after another, into a new file.
  const QString ini = dir.filePath("VO_vaviz.INI");
  const QString byKey = dir.filePath("by_key.INI");
  ASSERT_TRUE(WriteExtractedSettings(ini, x, &error)) << error.toStdString();
  for (const auto& [key, value] : x.settings)
    ASSERT_TRUE(WriteProfileString(byKey, SettingsSection(), key, value));
  auto bytes = [](const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  EXPECT_EQ(bytes(ini), bytes(byKey));
  const QString keys = dir.filePath("keys.INI");
  const QString keysByKey = dir.filePath("keys_by_key.INI");
  ASSERT_TRUE(WriteExtractedKeys(keys, x, &error)) << error.toStdString();
  ASSERT_TRUE(SaveKeyFile(keysByKey, x.keys));
  EXPECT_EQ(bytes(keys), bytes(keysByKey));

  // An old file is replaced whole; one that cannot be replaced stays as it was.
  QFile old(ini);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // An old file with a stale BPS and an extra OLD key; after the write it must equal the fresh
  // key-by-key file, so neither entry survives.
  old.write("[zenvo_vaviz]\r\nBPS=3\r\nOLD=1\r\n");
  old.close();
  ASSERT_TRUE(WriteExtractedSettings(ini, x, &error));
  EXPECT_EQ(bytes(ini), bytes(byKey));
  const QString taken = dir.filePath("taken");
  // The folder has a child, so it is no empty folder that a write could remove. The write must
  // fail, report the path and leave the folder and its child in place.
  ASSERT_TRUE(QDir(dir.path()).mkpath("taken/VO_vaviz.INI/x"));  // a folder where the file goes
  EXPECT_FALSE(WriteExtractedSettings(taken + "/VO_vaviz.INI", x, &error));
  EXPECT_TRUE(error.startsWith("Unable to write to " + taken)) << error.toStdString();
  EXPECT_TRUE(QFileInfo(taken + "/VO_vaviz.INI/x").isDir());
}
