// Language tables and ApplyLanguage on the real main window form.
#include "app/Language.h"
#include "app/RecorderOptions.h"

#include <gtest/gtest.h>

#include <QtWidgets>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui_Recorder.h"

// Readable failure messages for the Chinese and Japanese texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace qv;

// One text of the language tables in all its columns. ja is nullptr where the table has no
// Japanese column. shownIn names the controls whose caption ApplyLanguage sets from a row.
struct TableText {
  Row row;        // RowCount for a list item
  ItemList list;  // meaningful only for a list item
  int item;       // -1 for a row
  // Column texts are UTF-8 literals; Expected converts them with QString::fromUtf8.
  const char* zh;
  const char* en;
  const char* ja;
  QStringList shownIn;
};

// A row entry. The list field is filled with lstPowerMode only to give it a value, and item -1
// marks the entry as a row.
TableText RowText(Row row, const char* zh, const char* en, const char* ja,
                  QStringList shownIn = {}) {
  return {row, lstPowerMode, -1, zh, en, ja, std::move(shownIn)};
}

// A list item entry. The row is set to RowCount, and the entry has no Japanese text and no caption
// holders.
TableText ItemTextOf(ItemList list, int item, const char* zh, const char* en) {
  return {RowCount, list, item, zh, en, nullptr, {}};
}

// For example, PerChannel("OPEN_STOP") gives OPEN_STOP1 through OPEN_STOP8.
QStringList PerChannel(const QString& prefix) {
  QStringList names;
  for (int n = 1; n <= 8; ++n) names << prefix + QString::number(n);
  return names;
}

// The table is built once, on first use. Entries of one list must stay in index order: the
// ApplyLanguage test appends them in table order to form the expected contents of each combo box.
const std::vector<TableText>& Tables() {
  static const std::vector<TableText> texts = [] {
    std::vector<TableText> t = {
        RowText(msgVersion, "Ver 6.2", "Ver 6.2", "Ver 6.2"),
        RowText(msgTitle, "Quorvel电子录音软件", "Quorvel recording software", nullptr),
        RowText(msgConnect, "连接设备", "Connect", nullptr, {"GroupBox2", "Button1"}),
        RowText(msgRelease, "释放设备", "Release device", "発売デバイス", {"Button2"}),
        RowText(msgDeviceModel, "设备型号:", "Device:", "モデル:", {"Label20"}),
        RowText(msgPort, "使用端口:", "COM :", "ポート:", {"Label2"}),
        RowText(msgStatus, "连接状态：", "  Status：", "ステータス", {"Label11"}),
        RowText(msgAutoRecord, "批量自动录音", "Auto_record", nullptr, {"CheckBox9"}),
        RowText(msgRepowerNote, "改变任何设置，都需重上电！", "After setting to electricity",
                nullptr, {"Label12"}),
        RowText(msgLowSpeed, "低速", "LOW BPS", nullptr, {"CheckBox8"}),
        RowText(msgNoHandshake, "无握手", "No Return", nullptr, {"CheckBox7"}),
        RowText(msgRecordOptions, "录音选项", "Recording options", nullptr, {"GroupBox1"}),
        RowText(msgFileList, "文件列表:", "File List:", nullptr, {"Label7"}),
        RowText(msgAudioLength, "当前音频长度:", "Audio length:", nullptr, {"Label9"}),
        RowText(msgRecorded, "已录制:", "Has recorded:", nullptr, {"Label5"}),
        RowText(msgRecordAll, "连续录音", "recording", nullptr, {"Button9"}),
        RowText(msgStopRecord, "停止录音", "STOP", nullptr, {"Button3"}),
        RowText(msgRecordDone, "录音完成", "Ccomplete", nullptr),
        RowText(msgPlayTest, "放音试验:", "Play test:", nullptr, {"GroupBox3"}),
        RowText(msgPlaySingle, "单个放音", "Play", nullptr, {"Button11"}),
        RowText(msgPlaySegment, "按段放音", "Play NO.", nullptr, {"Button10"}),
        RowText(msgWorkMode, "工作模式设置", "Set Work Mode", nullptr, {"GroupBox4"}),
        RowText(msgBaudRate, "通讯波特率", "UART/485 BPS", nullptr, {"Label8"}),
        RowText(msgDeviceId, "设备ID", "Device_ID", nullptr, {"Label6"}),
        RowText(msgOpenStopAll, "断开立即停止", "Disconnect Stop", nullptr, {"CheckBox6"}),
        RowText(msgOpenStop, "断停", "Stop", nullptr, PerChannel("OPEN_STOP")),
        RowText(msgUnified, "统一设置", "Unified set", nullptr, {"RadioButton1"}),
        RowText(msgPerChannel, "分路设置", "Shunt set", nullptr, {"RadioButton2"}),
        RowText(msgTriggerMode, "采集方式", "Signal", nullptr, {"Label4"}),
        RowText(msgNoSampleWhilePlaying, "播放不采样", "Nointerrupt", nullptr,
                QStringList{"CheckBox1"} + PerChannel("CheckBoxPlayNoKey")),
        RowText(msgPriority, "抢先", "priority", nullptr,
                QStringList{"CheckBox4"} + PerChannel("CheckBox_Stop")),
        RowText(msgWireless, "开启无线遥控", "wireless", nullptr, {"CheckBox10"}),
        RowText(msgTrSampling, "T/R采样", "T/R sampling", nullptr, {"CheckBox11"}),
        RowText(msgSet, "设置", "Set", nullptr, {"Button6"}),
        RowText(msgSetDone, "设置完成", "Complete", nullptr),
        RowText(msgReadConfig, "读取配置", "Read Set", nullptr, {"Button8"}),
        RowText(msgPerChannelGroup, "分路设置", "Independent", nullptr, {"GroupBox5"}),
        RowText(msgChannel1, "第1路", "D1", nullptr, {"GroupBox6"}),
        RowText(msgChannel2, "第2路", "D2", nullptr, {"GroupBox7"}),
        RowText(msgChannel3, "第3路", "D3", nullptr, {"GroupBox8"}),
        RowText(msgChannel4, "第4路", "D4", nullptr, {"GroupBox9"}),
        RowText(msgChannel5, "第5路", "D5", nullptr, {"GroupBox10"}),
        RowText(msgChannel6, "第6路", "D6", nullptr, {"GroupBox11"}),
        RowText(msgChannel7, "第7路", "D7", nullptr, {"GroupBox12"}),
        RowText(msgChannel8, "第8/9路", "D8/D9", nullptr, {"GroupBox13"}),
        // Label1's texts: the link sets them, ApplyLanguage does not.
        RowText(msgNotConnected, "未连接", "Not connect", nullptr),
        RowText(msgSearch, "搜索设备", "Search", nullptr),
        RowText(msgAttempt, "试验连接", "Attempt", nullptr),
        RowText(msgConnected, "已连接", "connected", nullptr),
        RowText(msgPortError, "串口错误", "Port Error", nullptr),

        ItemTextOf(lstPowerMode, 0, "正常模式", "standard"),
        ItemTextOf(lstPowerMode, 1, "节能1", "Lowpower1"),
        ItemTextOf(lstPowerMode, 2, "节能2", "Lowpower2"),
        ItemTextOf(lstPowerMode, 3, "节能3", "Lowpower3"),

        ItemTextOf(lstTriggerMode, 0, "闭合播一次(H->L)", "CLOSE 1 (H->L)"),
        ItemTextOf(lstTriggerMode, 1, "闭合循环播放(L)", "CLOSE KEEP(L)"),
        ItemTextOf(lstTriggerMode, 2, "断开播一次(L->H)", "OPEN 1 (L->H)"),
        ItemTextOf(lstTriggerMode, 3, "断开循环播放(H)", "OPEN KEEP(H)"),
        ItemTextOf(lstTriggerMode, 4, "触点变化(L<->H)", "Change(H<->L)"),
        ItemTextOf(lstTriggerMode, 5, "矩阵键盘", "Key Board"),
        ItemTextOf(lstTriggerMode, 6, "二进制码_高", "binary (H)"),
        ItemTextOf(lstTriggerMode, 7, "二进制码_低", "binary (L)"),
        ItemTextOf(lstTriggerMode, 8, "多路循环播放(L)", "Multiple cycle"),
        ItemTextOf(lstTriggerMode, 9, "扩展矩阵键盘", "Turbo Key Board"),
        ItemTextOf(lstTriggerMode, 10, "排列组合键盘", "Key Board2"),
        ItemTextOf(lstTriggerMode, 11, "智能键盘", "Key Board3"),
        ItemTextOf(lstTriggerMode, 12, "双路对射_H", "custom1"),
        ItemTextOf(lstTriggerMode, 13, "双路对射_L", "custom2"),
        ItemTextOf(lstTriggerMode, 14, "计数器", "custom3"),
        ItemTextOf(lstTriggerMode, 15, "连续触发_专", "custom4"),

        ItemTextOf(lstRoadMode, 0, "闭合播一次(H->L)", "CLOSE 1 (H->L)"),
        ItemTextOf(lstRoadMode, 1, "闭合循环播放(L)", "CLOSE KEEP(L)"),
        ItemTextOf(lstRoadMode, 2, "断开播一次(L->H)", "OPEN 1 (L->H)"),
        ItemTextOf(lstRoadMode, 3, "断开循环播放(H)", "OPEN KEEP(H)"),
        ItemTextOf(lstRoadMode, 4, "触点变化(L<->H)", "Change(H<->L)"),
        ItemTextOf(lstRoadMode, 5, "连续触发", "continuous"),
        ItemTextOf(lstRoadMode, 6, "专用功能1", "custom1"),
        ItemTextOf(lstRoadMode, 7, "专用功能2", "custom2"),
    };
    return t;
  }();
  return texts;
}

// Items are told apart from rows only by a non-negative index.
bool IsItem(const TableText& t) { return t.item >= 0; }

// The text of a column as the table gives it. A column the table lacks (Japanese in most rows,
// the empty third column of the power list) shows English.
QString Expected(const TableText& t, int language) {
  // Column 0 is Chinese. Column 2 is Japanese only where the entry has it. Every other value,
  // including 1, -1 or 7, gives English. For example, msgConnect in column 2 expects "Connect".
  if (language == 0) return QString::fromUtf8(t.zh);
  if (language == 2 && t.ja != nullptr) return QString::fromUtf8(t.ja);
  return QString::fromUtf8(t.en);
}

// The one-argument lookups use the program-wide language from LanguageIndex.
QString Lookup(const TableText& t) { return IsItem(t) ? ItemText(t.list, t.item) : Text(t.row); }

QString Lookup(const TableText& t, int language) {
  return IsItem(t) ? ItemText(t.list, t.item, language) : Text(t.row, language);
}

// Trace label: the list and item index for an item, or the row number and its English text for a
// row.
std::string Where(const TableText& t) {
  return IsItem(t) ? "list " + std::to_string(t.list) + " item " + std::to_string(t.item)
                   : "row " + std::to_string(t.row) + " (" + t.en + ")";
}

// The lists ApplyLanguage fills with a list's items.
QStringList ListsShowing(ItemList list) {
  // The switch covers the three lists; any other value gets no combo boxes.
  switch (list) {
    case lstPowerMode:
      return {"ComboBox5"};
    case lstTriggerMode:
      return {"ComboBox2"};
    case lstRoadMode:
      return PerChannel("ComboBoxRoad");
  }
  return {};
}

// Checks each entry in columns 0, 1 and 2 and in the current language. It also checks that no row
// or item is listed twice and that the table covers the code's rows and lists.
TEST(LanguageTables, EveryRowAndItemInEveryColumnAsTheTablesGiveIt) {
  std::set<int> rows;
  std::map<int, std::set<int>> items;
  for (const TableText& t : Tables()) {
    SCOPED_TRACE(Where(t));
    EXPECT_EQ(Lookup(t, 0), Expected(t, 0));
    EXPECT_EQ(Lookup(t, 1), Expected(t, 1));
    EXPECT_EQ(Lookup(t, 2), Expected(t, 2));
    EXPECT_EQ(Lookup(t), Expected(t, LanguageIndex()));
    if (IsItem(t)) {
      // insert(...).second is false when the index was already there, that is, a duplicate entry.
      EXPECT_TRUE(items[t.list].insert(t.item).second) << "listed twice";
    } else {
      EXPECT_TRUE(rows.insert(t.row).second) << "listed twice";
    }
  }
  // A row or item the code has and the table above lacks would go unchecked.
  for (int r = 0; r < RowCount; ++r) EXPECT_EQ(rows.count(r), 1u) << "row " << r;
  // Only the number of items per list is compared with ItemCount; duplicates are caught above.
  for (ItemList list : {lstPowerMode, lstTriggerMode, lstRoadMode}) {
    EXPECT_EQ(int(items[list].size()), ItemCount(list)) << "list " << int(list);
  }
}

// Spot checks of Text against literals, made apart from the table above. Spellings and spacing are
// kept as the program shows them, such as "Ccomplete" and the leading spaces of "  Status：".
TEST(LanguageTables, TextsAsTheyAreShown) {
  const struct {
    Row row;
    int language;
    QString text;
  } cases[] = {
      {msgVersion, 0, "Ver 6.2"},
      {msgVersion, 1, "Ver 6.2"},
      {msgVersion, 2, "Ver 6.2"},
      {msgTitle, 0, "Quorvel电子录音软件"},
      {msgTitle, 1, "Quorvel recording software"},
      {msgStatus, 0, "连接状态："},
      {msgStatus, 1, "  Status："},
      {msgRepowerNote, 0, "改变任何设置，都需重上电！"},
      {msgRecordDone, 1, "Ccomplete"},
      {msgSetDone, 0, "设置完成"},
      {msgSetDone, 1, "Complete"},
      {msgDeviceModel, 0, "设备型号:"},
      {msgChannel8, 0, "第8/9路"},
      {msgChannel8, 1, "D8/D9"},
      {msgNotConnected, 0, "未连接"},
      {msgNotConnected, 1, "Not connect"},
      {msgSearch, 1, "Search"},
      {msgAttempt, 1, "Attempt"},
      {msgConnected, 1, "connected"},
      {msgPortError, 1, "Port Error"},
      {msgStopRecord, 1, "STOP"},
      {msgRecordAll, 1, "recording"},
      // The four rows with a Japanese column.
      {msgRelease, 2, "発売デバイス"},
      {msgDeviceModel, 2, "モデル:"},
      {msgPort, 2, "ポート:"},
      {msgStatus, 2, "ステータス"},
      // Rows without that column, and unknown columns, show English rather than nothing.
      {msgConnect, 2, "Connect"},
      {msgConnect, 7, "Connect"},
      {msgConnect, -1, "Connect"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.row, c.language), c.text) << int(c.row) << " in " << c.language;
  }
}

// English is the program-wide default. Every row has non-empty Chinese and English, and the
// one-argument Text gives the English. RowCount, one past the last row, gives an empty string.
TEST(LanguageTables, EveryRowHasChineseAndEnglishAndTheProgramShowsEnglish) {
  EXPECT_EQ(LanguageIndex(), kEnglish);
  for (int r = 0; r < RowCount; ++r) {
    const Row row = static_cast<Row>(r);
    EXPECT_FALSE(Text(row, 0).isEmpty()) << r;
    EXPECT_FALSE(Text(row, 1).isEmpty()) << r;
    EXPECT_EQ(Text(row), Text(row, 1)) << r;
  }
  EXPECT_TRUE(Text(RowCount).isEmpty());
}

// Item order is what the settings file stores and Set sends.
TEST(LanguageTables, ItemListsInTheirOrder) {
  // The English lists hold the same items in columns 1 and "no column". An index of -1, or the
  // item count itself, falls outside and gives an empty string.
  const struct {
    ItemList list;
    QStringList english;
  } lists[] = {
      {lstPowerMode, {"standard", "Lowpower1", "Lowpower2", "Lowpower3"}},
      {lstTriggerMode,
       {"CLOSE 1 (H->L)", "CLOSE KEEP(L)", "OPEN 1 (L->H)", "OPEN KEEP(H)", "Change(H<->L)",
        "Key Board", "binary (H)", "binary (L)", "Multiple cycle", "Turbo Key Board", "Key Board2",
        "Key Board3", "custom1", "custom2", "custom3", "custom4"}},
      {lstRoadMode,
       {"CLOSE 1 (H->L)", "CLOSE KEEP(L)", "OPEN 1 (L->H)", "OPEN KEEP(H)", "Change(H<->L)",
        "continuous", "custom1", "custom2"}},
  };
  for (const auto& l : lists) {
    EXPECT_EQ(ItemCount(l.list), l.english.size());
    EXPECT_EQ(Items(l.list), l.english);
    EXPECT_EQ(Items(l.list, 1), l.english);
    EXPECT_TRUE(ItemText(l.list, -1).isEmpty());
    EXPECT_TRUE(ItemText(l.list, ItemCount(l.list)).isEmpty());
  }
  // The Chinese columns of each list, item by item, in the same order as the English ones.
  EXPECT_EQ(Items(lstPowerMode, 0), QStringList({"正常模式", "节能1", "节能2", "节能3"}));
  EXPECT_EQ(Items(lstTriggerMode, 0),
            QStringList({"闭合播一次(H->L)", "闭合循环播放(L)", "断开播一次(L->H)",
                         "断开循环播放(H)", "触点变化(L<->H)", "矩阵键盘", "二进制码_高",
                         "二进制码_低", "多路循环播放(L)", "扩展矩阵键盘", "排列组合键盘",
                         "智能键盘", "双路对射_H", "双路对射_L", "计数器", "连续触发_专"}));
  EXPECT_EQ(
      Items(lstRoadMode, 0),
      QStringList({"闭合播一次(H->L)", "闭合循环播放(L)", "断开播一次(L->H)", "断开循环播放(H)",
                   "触点变化(L<->H)", "连续触发", "专用功能1", "专用功能2"}));
  // The power list's third column is empty; it shows English instead.
  EXPECT_EQ(Items(lstPowerMode, 2), Items(lstPowerMode, 1));
}

// "EN" is accepted, so case does not matter. Anything else must match exactly: a leading space, a
// region suffix, a digit or "ja" gives -1.
TEST(LanguageTables, NamesOfTheTwoLanguagesAndTheProgramWideChoice) {
  EXPECT_EQ(LanguageFromName("zh"), kChinese);
  EXPECT_EQ(LanguageFromName("EN"), kEnglish);
  for (const char* bad : {"", "fr", "ja", "zh-CN", " zh", "0", "1"})
    EXPECT_EQ(LanguageFromName(bad), -1) << bad;
  EXPECT_EQ(LanguageName(kChinese), "zh");
  EXPECT_EQ(LanguageName(kEnglish), "en");

  // SetLanguageIndex changes the language for the whole process, so this test puts English back at
  // its end. The other tests here expect English as the current language.
  ASSERT_TRUE(SetLanguageIndex(kChinese));
  EXPECT_EQ(Text(msgConnect), "连接设备");
  EXPECT_EQ(ItemText(lstPowerMode, 0), "正常模式");
  // Japanese has texts in four rows only: not a language the window can show.
  EXPECT_FALSE(SetLanguageIndex(2));
  // A refused index leaves the earlier choice in place, as the check of kChinese that follows
  // shows.
  EXPECT_FALSE(SetLanguageIndex(-1));
  EXPECT_EQ(LanguageIndex(), kChinese);
  ASSERT_TRUE(SetLanguageIndex(kEnglish));
  EXPECT_EQ(Items(lstRoadMode), Items(lstRoadMode, kEnglish));
}

// language is -1 whenever --lang is absent or parsing fails. says only has to be a substring of
// the error, and the empty string matches any error text, including none.
TEST(RecorderCommandLine, LangChoosesTheLanguageOfOneRunAndBadInputIsRefused) {
  const struct {
    QStringList args;
    RecorderArgs result;
    int language;
    const char* says;  // in the error
  } cases[] = {
      {{}, RecorderArgs::Run, -1, ""},
      {{"--lang", "zh"}, RecorderArgs::Run, kChinese, ""},
      {{"--lang=en"}, RecorderArgs::Run, kEnglish, ""},
      {{"--lang", "ZH"}, RecorderArgs::Run, kChinese, ""},
      {{"--help"}, RecorderArgs::Help, -1, ""},
      {{"--lang", "fr"}, RecorderArgs::Error, -1, "--lang takes zh or en, not 'fr'"},
      {{"--lang"}, RecorderArgs::Error, -1, "lang"},
      {{"--lang", "zh", "--lang", "en"}, RecorderArgs::Error, -1, "more than once"},
      {{"--language", "zh"}, RecorderArgs::Error, -1, "Unknown option 'language'"},
      {{"AUDIO"}, RecorderArgs::Error, -1, "unexpected argument 'AUDIO'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    RecorderOptions options;
    QString error;
    // The program name is prepended as the first argument, as a real command line would have it.
    EXPECT_EQ(ParseRecorderOptions(QStringList{"qv_rec"} + c.args, &options, &error), c.result);
    EXPECT_EQ(options.language, c.language);
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
  }
  EXPECT_TRUE(RecorderUsage().contains("--lang <zh|en>"));
}

class ApplyLanguageTest : public ::testing::Test {
 protected:
  // Each test builds the main window form on a fresh QWidget, so captions changed by one test
  // never reach another.
  void SetUp() override { ui.setupUi(&form); }

  // A group box gives its title, a button or label its text. An unknown name, or a widget of
  // another kind, records a non-fatal failure and returns an empty string.
  QString Caption(const QString& name) {
    QWidget* w = form.findChild<QWidget*>(name);
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    ADD_FAILURE() << "no caption holder " << name.toStdString();
    return {};
  }

  static QStringList ItemsOf(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }

  // The ten combo boxes ApplyLanguage refills: the power list, the trigger list and the eight
  // per-channel road lists.
  std::vector<QComboBox*> RefilledLists() {
    std::vector<QComboBox*> lists = {ui.ComboBox5, ui.ComboBox2};
    for (int n = 1; n <= 8; ++n) {
      lists.push_back(form.findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n)));
    }
    return lists;
  }

  // Everything a user can read in the window.
  QStringList Snapshot() {
    // The window title comes first. Then each named widget appears as "name=caption", with combo
    // boxes adding their items joined by '|', their index and their current text. A widget's
    // tooltip follows after '~'.
    QStringList all = {form.windowTitle()};
    for (QWidget* w : form.findChildren<QWidget*>()) {
      if (w->objectName().isEmpty()) continue;
      QString text = w->objectName() + "=";
      if (auto* g = qobject_cast<QGroupBox*>(w)) text += g->title();
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text += b->text();
      if (auto* l = qobject_cast<QLabel*>(w)) text += l->text();
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        text += ItemsOf(c).join('|') + "#" + QString::number(c->currentIndex()) + "#" +
                c->currentText();
      }
      all << text + "~" + w->toolTip();
    }
    return all;
  }

  QWidget form;
  Ui::Form_main ui;
};

// The captions and list items of both supported columns: the program's own, then Chinese.
TEST_F(ApplyLanguageTest, CaptionsAndListItemsAsTheTablesGiveThem) {
  // First the program's own language through the one-argument call, then Chinese through the
  // explicit column.
  for (const int language : {int(LanguageIndex()), 0}) {
    SCOPED_TRACE(language);
    if (language == LanguageIndex()) {
      ApplyLanguage(&form);
    } else {
      ApplyLanguage(&form, language);
    }
    std::map<int, QStringList> listItems;
    for (const TableText& t : Tables()) {
      if (IsItem(t)) {
        // Item entries are appended in table order, giving the expected items of each list in this
        // language.
        listItems[t.list] << Expected(t, language);
        continue;
      }
      for (const QString& name : t.shownIn) {
        EXPECT_EQ(Caption(name), Expected(t, language)) << name.toStdString();
      }
    }
    // Each list's expected items are compared with every combo box that shows that list.
    for (const auto& [list, expected] : listItems) {
      for (const QString& name : ListsShowing(ItemList(list))) {
        auto* box = form.findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr) << name.toStdString();
        EXPECT_EQ(ItemsOf(box), expected) << name.toStdString();
      }
    }
  }
}

TEST_F(ApplyLanguageTest, TitleIsTitleAndVersionWithoutSeparator) {
  // The title row and the version row are joined directly, with no separator: "Quorvel recording
  // software" followed by "Ver 6.2".
  ApplyLanguage(&form);
  EXPECT_EQ(form.windowTitle(), "Quorvel recording softwareVer 6.2");
  ApplyLanguage(&form, 0);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Quorvel电子录音软件Ver 6.2"));
}

TEST_F(ApplyLanguageTest, EveryCaptionHolderShowsItsEnglishRow) {
  // An English list written out apart from Tables(), so a mistake there cannot hide here. The
  // per-channel names are added by the loop below.
  std::vector<std::pair<QString, QString>> captions = {
      {"GroupBox2", "Connect"},
      {"Button1", "Connect"},
      {"Button2", "Release device"},
      {"Label20", "Device:"},
      {"Label2", "COM :"},
      {"Label11", "  Status："},
      {"CheckBox9", "Auto_record"},
      {"Label12", "After setting to electricity"},
      {"CheckBox8", "LOW BPS"},
      {"CheckBox7", "No Return"},
      {"GroupBox1", "Recording options"},
      {"Label7", "File List:"},
      {"Label9", "Audio length:"},
      {"Label5", "Has recorded:"},
      {"Button9", "recording"},
      {"Button3", "STOP"},
      {"GroupBox3", "Play test:"},
      {"Button11", "Play"},
      {"Button10", "Play NO."},
      {"GroupBox4", "Set Work Mode"},
      {"Label8", "UART/485 BPS"},
      {"Label6", "Device_ID"},
      {"CheckBox6", "Disconnect Stop"},
      {"RadioButton1", "Unified set"},
      {"RadioButton2", "Shunt set"},
      {"Label4", "Signal"},
      {"CheckBox1", "Nointerrupt"},
      {"CheckBox4", "priority"},
      {"CheckBox10", "wireless"},
      {"CheckBox11", "T/R sampling"},
      {"Button6", "Set"},
      {"Button8", "Read Set"},
      {"GroupBox5", "Independent"},
      {"GroupBox13", "D8/D9"},
  };
  for (int n = 1; n <= 8; ++n) {
    // n runs 1 to 7 for GroupBox6 to GroupBox12, captioned D1 to D7. GroupBox13 is listed above
    // with its own caption, D8/D9.
    if (n <= 7)
      captions.push_back({QStringLiteral("GroupBox%1").arg(n + 5), QStringLiteral("D%1").arg(n)});
    captions.push_back({QStringLiteral("CheckBoxPlayNoKey%1").arg(n), "Nointerrupt"});
    captions.push_back({QStringLiteral("CheckBox_Stop%1").arg(n), "priority"});
    captions.push_back({QStringLiteral("OPEN_STOP%1").arg(n), "Stop"});
  }
  // Label1 keeps its designed Chinese text even after English is applied.
  ApplyLanguage(&form);
  for (const auto& [name, text] : captions) {
    EXPECT_EQ(Caption(name), text) << name.toStdString();
  }
  // The status label is the link's to set.
  EXPECT_EQ(Caption("Label1"), "未连接");
}

TEST_F(ApplyLanguageTest, CaptionsWithoutARowKeepTheirDesign) {
  ApplyLanguage(&form);
  // Controls without a table row keep their designed texts, Chinese ones included. ComboBoxTYPE
  // shows "RS10型", which is not one of its items.
  EXPECT_EQ(Caption("CheckBox3"), "MODBUS RTU");
  EXPECT_EQ(Caption("Label3"), "(ms)");
  EXPECT_EQ(Caption("Label10"), "0   %");
  EXPECT_EQ(Caption("CheckBox2"), "高速连接");
  EXPECT_EQ(Caption("CheckBox5"), "8421码60开始");
  EXPECT_EQ(Caption("Label13"), "");
  EXPECT_EQ(ui.Button10->toolTip(), "输入段标号");
  EXPECT_EQ(ui.Edit2->toolTip(), "输入段标号");
  EXPECT_EQ(ui.Edit2->text(), "1");
  EXPECT_EQ(ItemsOf(ui.ComboBoxTYPE),
            QStringList({"KXA100", "KXA200", "KXB500", "RT10", "RS10", "HCX"}));
  EXPECT_EQ(ui.ComboBoxTYPE->currentText(), "RS10型");
  EXPECT_EQ(ui.ComboBox1->count(), 9);
  EXPECT_EQ(ui.ComboBox3->count(), 21);
  EXPECT_EQ(ui.ComboBox4->currentText(), "9600 BPS");
  EXPECT_EQ(ItemsOf(ui.ComboBox6), QStringList({"None", "Odd", "Even", "Mark", "Space"}));
  EXPECT_EQ(ui.ComboBox6->currentIndex(), 0);
}

TEST_F(ApplyLanguageTest, RefilledListsHoldTheLanguageItemsWithoutSelectionOrText) {
  // Selections and typed texts from before, as a settings load or the user leaves them.
  ui.ComboBox5->setCurrentIndex(2);
  // Index 11 is the last trigger item, index 7 the last road item. Road3 has no selection but
  // typed text, and Road8 has typed text over its selection.
  ui.ComboBox2->setCurrentIndex(11);
  ui.ComboBoxRoad1->setCurrentIndex(7);
  ui.ComboBoxRoad3->setCurrentIndex(-1);
  ui.ComboBoxRoad3->setEditText("typed");
  ui.ComboBoxRoad8->setEditText("typed over a selection");

  // Counts every index or text change signal from the refilled lists while ApplyLanguage runs.
  int changes = 0;
  for (QComboBox* box : RefilledLists()) {
    QObject::connect(box, &QComboBox::currentIndexChanged, [&] { ++changes; });
    QObject::connect(box, &QComboBox::currentTextChanged, [&] { ++changes; });
  }
  ApplyLanguage(&form);

  EXPECT_EQ(ItemsOf(ui.ComboBox5), Items(lstPowerMode));
  EXPECT_EQ(ItemsOf(ui.ComboBox2), Items(lstTriggerMode));
  for (QComboBox* box : RefilledLists()) {
    SCOPED_TRACE(box->objectName().toStdString());
    if (box->objectName().startsWith("ComboBoxRoad")) {
      EXPECT_EQ(ItemsOf(box), Items(lstRoadMode));
    }
    // After refilling, each list has no selection and empty text, whatever it held before, and
    // stays editable.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_TRUE(box->currentText().isEmpty());
    EXPECT_TRUE(box->isEditable());
  }
  // Refilling is no choice of the user: no change rule may fire.
  EXPECT_EQ(changes, 0);
}

TEST_F(ApplyLanguageTest, ApplyingAgainChangesNothing) {
  // Applying twice must give an identical snapshot, combo selections and tooltips included.
  ApplyLanguage(&form);
  const QStringList first = Snapshot();
  ApplyLanguage(&form);
  EXPECT_EQ(Snapshot(), first);
}

TEST_F(ApplyLanguageTest, ChineseColumnAndMissingControls) {
  ApplyLanguage(&form, 0);
  EXPECT_EQ(Caption("Label20"), "设备型号:");
  EXPECT_EQ(Caption("GroupBox13"), "第8/9路");
  EXPECT_EQ(ItemsOf(ui.ComboBoxRoad2), Items(lstRoadMode, 0));

  // A window that lacks controls gets what it has; nothing else happens.
  QWidget partial;
  // The partial window has only Label2, which still gets its English caption. For a null form the
  // test only requires that the call returns.
  auto* label = new QLabel(&partial);
  label->setObjectName("Label2");
  ApplyLanguage(&partial);
  EXPECT_EQ(label->text(), "COM :");
  ApplyLanguage(nullptr);
}

}  // namespace
