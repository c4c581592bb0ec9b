// Language tables and ApplyLanguage on the real main window form.
#include "app/Language.h"

#include <gtest/gtest.h>

#include <QtWidgets>
#include <vector>

#include "ui_Recorder.h"

namespace {

using namespace qv;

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

TEST(LanguageTables, EveryRowHasChineseAndEnglishAndTheProgramShowsEnglish) {
  EXPECT_EQ(LanguageIndex, 1);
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

class ApplyLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { ui.setupUi(&form); }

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

  std::vector<QComboBox*> RefilledLists() {
    std::vector<QComboBox*> lists = {ui.ComboBox5, ui.ComboBox2};
    for (int n = 1; n <= 8; ++n) {
      lists.push_back(form.findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n)));
    }
    return lists;
  }

  // Everything a user can read in the window.
  QStringList Snapshot() {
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

TEST_F(ApplyLanguageTest, TitleIsTitleAndVersionWithoutSeparator) {
  ApplyLanguage(&form);
  EXPECT_EQ(form.windowTitle(), "Quorvel recording softwareVer 6.2");
  ApplyLanguage(&form, 0);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Quorvel电子录音软件Ver 6.2"));
}

TEST_F(ApplyLanguageTest, EveryCaptionHolderShowsItsEnglishRow) {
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
    if (n <= 7)
      captions.push_back({QStringLiteral("GroupBox%1").arg(n + 5), QStringLiteral("D%1").arg(n)});
    captions.push_back({QStringLiteral("CheckBoxPlayNoKey%1").arg(n), "Nointerrupt"});
    captions.push_back({QStringLiteral("CheckBox_Stop%1").arg(n), "priority"});
    captions.push_back({QStringLiteral("OPEN_STOP%1").arg(n), "Stop"});
  }
  ApplyLanguage(&form);
  for (const auto& [name, text] : captions) {
    EXPECT_EQ(Caption(name), text) << name.toStdString();
  }
  // The status label is the link's to set.
  EXPECT_EQ(Caption("Label1"), "未连接");
}

TEST_F(ApplyLanguageTest, CaptionsWithoutARowKeepTheirDesign) {
  ApplyLanguage(&form);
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
  ui.ComboBox2->setCurrentIndex(11);
  ui.ComboBoxRoad1->setCurrentIndex(7);
  ui.ComboBoxRoad3->setCurrentIndex(-1);
  ui.ComboBoxRoad3->setEditText("typed");
  ui.ComboBoxRoad8->setEditText("typed over a selection");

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
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_TRUE(box->currentText().isEmpty());
    EXPECT_TRUE(box->isEditable());
  }
  // Refilling is no choice of the user: no change rule may fire.
  EXPECT_EQ(changes, 0);
}

TEST_F(ApplyLanguageTest, ApplyingAgainChangesNothing) {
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
  auto* label = new QLabel(&partial);
  label->setObjectName("Label2");
  ApplyLanguage(&partial);
  EXPECT_EQ(label->text(), "COM :");
  ApplyLanguage(nullptr);
}

}  // namespace
