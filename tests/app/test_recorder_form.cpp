// The main window as designed: the controls every other part finds by name, where they sit,
// their designed captions, contents and states, and a layout that shows every caption whole.
#include <gtest/gtest.h>

#include <QtWidgets>
#include <string>
#include <vector>

#include "FormChecks.h"
#include "app/Language.h"
#include "ui_Recorder.h"

namespace {

class RecorderForm : public ::testing::Test {
 protected:
  // SetUp builds the generated form into a fresh widget for each test, so a show(), a language
  // switch or a shown box in one test never carries into the next; every lookup needs this to have
  // run first.
  void SetUp() override { ui.setupUi(&form); }

  // Searches all descendants, not only direct children, and returns the first widget with that
  // object name, or null when there is none.
  QWidget* Find(const QString& name) { return form.findChild<QWidget*>(name); }

  // form is declared before ui, so it outlives nothing that needs it: ui only holds pointers to
  // children that form owns and deletes.
  QWidget form;
  Ui::Form_main ui;
};

// One expected control: its object name, a Qt class name tested with QObject::inherits (so a
// subclass also matches), and the object name of its direct parent widget.
struct Control {
  QString name;
  const char* kind;
  QString parent;
};

// Every control of the window with its class and the group that holds it.
std::vector<Control> AllControls() {
  // The other tests walk this list for fonts and states, so a control added here is checked by all
  // of them.
  std::vector<Control> controls = {
      {"GroupBox2", "QGroupBox", "Form_main"},
      {"Label20", "QLabel", "GroupBox2"},
      {"ComboBoxTYPE", "QComboBox", "GroupBox2"},
      {"Label2", "QLabel", "GroupBox2"},
      {"ComboBox1", "QComboBox", "GroupBox2"},
      {"Label11", "QLabel", "GroupBox2"},
      {"Label1", "QLabel", "GroupBox2"},
      {"Label13", "QLabel", "GroupBox2"},
      {"Button1", "QPushButton", "GroupBox2"},
      {"Button2", "QPushButton", "GroupBox2"},
      {"CheckBox9", "QCheckBox", "GroupBox2"},
      {"CheckBox2", "QCheckBox", "GroupBox2"},
      {"Label12", "QLabel", "GroupBox2"},
      {"CheckBox8", "QCheckBox", "GroupBox2"},
      {"CheckBox7", "QCheckBox", "GroupBox2"},
      {"CheckBox5", "QCheckBox", "GroupBox2"},
      // The language choice, in the room the two hidden boxes leave.
      {"ComboBoxLang", "QComboBox", "GroupBox2"},
      {"GroupBox1", "QGroupBox", "Form_main"},
      {"Label7", "QLabel", "GroupBox1"},
      {"FileListBox1", "QListWidget", "GroupBox1"},
      {"MediaPlayer1", "QWidget", "GroupBox1"},
      {"Label9", "QLabel", "GroupBox1"},
      {"Edit3", "QLineEdit", "GroupBox1"},
      {"Label3", "QLabel", "GroupBox1"},
      {"Label5", "QLabel", "GroupBox1"},
      {"Label10", "QLabel", "GroupBox1"},
      {"Button9", "QPushButton", "GroupBox1"},
      {"Button3", "QPushButton", "GroupBox1"},
      {"GroupBox3", "QGroupBox", "Form_main"},
      {"Button11", "QPushButton", "GroupBox3"},
      {"Button10", "QPushButton", "GroupBox3"},
      {"Edit2", "QLineEdit", "GroupBox3"},
      {"GroupBox4", "QGroupBox", "Form_main"},
      {"Label8", "QLabel", "GroupBox4"},
      {"ComboBox4", "QComboBox", "GroupBox4"},
      {"Label6", "QLabel", "GroupBox4"},
      {"ComboBox3", "QComboBox", "GroupBox4"},
      {"CheckBox3", "QCheckBox", "GroupBox4"},
      {"ComboBox6", "QComboBox", "GroupBox4"},
      {"ComboBox5", "QComboBox", "GroupBox4"},
      {"CheckBox6", "QCheckBox", "GroupBox4"},
      {"RadioButton1", "QRadioButton", "GroupBox4"},
      {"RadioButton2", "QRadioButton", "GroupBox4"},
      {"Label4", "QLabel", "GroupBox4"},
      {"ComboBox2", "QComboBox", "GroupBox4"},
      {"CheckBox1", "QCheckBox", "GroupBox4"},
      {"CheckBox4", "QCheckBox", "GroupBox4"},
      {"CheckBox10", "QCheckBox", "GroupBox4"},
      {"CheckBox11", "QCheckBox", "GroupBox4"},
      {"Button6", "QPushButton", "GroupBox4"},
      {"Button8", "QPushButton", "GroupBox4"},
      {"Memo", "QPlainTextEdit", "Form_main"},
      {"GroupBox5", "QGroupBox", "Form_main"},
  };
  // Adds the eight channel groups GroupBox6 to GroupBox13 (n + 5) inside GroupBox5, each holding
  // four controls numbered by channel; for n = 3 that is GroupBox8 with ComboBoxRoad3,
  // CheckBoxPlayNoKey3, CheckBox_Stop3 and OPEN_STOP3.
  for (int n = 1; n <= 8; ++n) {
    const QString group = QStringLiteral("GroupBox%1").arg(n + 5);
    controls.push_back({group, "QGroupBox", "GroupBox5"});
    controls.push_back({QStringLiteral("ComboBoxRoad%1").arg(n), "QComboBox", group});
    controls.push_back({QStringLiteral("CheckBoxPlayNoKey%1").arg(n), "QCheckBox", group});
    controls.push_back({QStringLiteral("CheckBox_Stop%1").arg(n), "QCheckBox", group});
    controls.push_back({QStringLiteral("OPEN_STOP%1").arg(n), "QCheckBox", group});
  }
  return controls;
}

TEST_F(RecorderForm, EveryControlHasItsNameKindAndGroup) {
  for (const Control& c : AllControls()) {
    SCOPED_TRACE(c.name.toStdString());
    // The recursive search over the whole tree, combined with the exact count of one, rejects a
    // duplicate name anywhere, not only a duplicate under the expected parent.
    const auto found = form.findChildren<QWidget*>(c.name);
    // An ASSERT inside the loop ends the whole test at the first missing or doubled name, before
    // later iterations can dereference nothing.
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0]->inherits(c.kind)) << found[0]->metaObject()->className();
    // Only the direct parent counts, so a control moved into another group or into an extra
    // container widget fails; "Form_main" is the form's own object name given by setupUi.
    EXPECT_EQ(found[0]->parentWidget()->objectName(), c.parent);
  }
  // The timers are the code's; nothing else of ours hides in the form.
  EXPECT_TRUE(form.findChildren<QTimer*>().isEmpty());
}

TEST_F(RecorderForm, WindowTitleSizeAndFont) {
  EXPECT_EQ(form.objectName(), "Form_main");
  EXPECT_EQ(form.windowTitle(), QStringLiteral("录音软件 Ver5.3Quorvel电子"));
  // The window is 752 by 540 pixels, the width and height the group geometries below are laid out
  // against.
  EXPECT_EQ(form.size(), QSize(752, 540));
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pointSize(), 8);
  // Every control without a font of its own shows the form's, also where a style sheet sits.
  const QStringList ownFont = {"Label1", "Label13", "Edit3", "Memo"};
  // Showing polishes every widget, so a font coming from a style sheet is already in force when
  // font() is read.
  form.show();
  for (const Control& c : AllControls()) {
    // The controls in ownFont are left to ColouredTextsAndTheirFonts, which expects their own face
    // and size.
    if (ownFont.contains(c.name)) continue;
    const QFont font = Find(c.name)->font();
    EXPECT_EQ(font.family(), "Tahoma") << c.name.toStdString();
    EXPECT_EQ(font.pointSize(), 8) << c.name.toStdString();
  }
}

TEST_F(RecorderForm, GroupsAndLogSitWhereTheWindowWidthsExpectThem) {
  // Geometries are in the parent's coordinates, here the form's.
  const struct {
    QString name;
    QRect geometry;
  } expected[] = {
      {"GroupBox2", {3, 1, 161, 284}},  {"GroupBox1", {166, 1, 210, 284}},
      {"GroupBox3", {379, 1, 179, 66}}, {"GroupBox4", {379, 69, 179, 216}},
      {"Memo", {3, 291, 555, 249}},     {"GroupBox5", {561, 1, 192, 539}},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(Find(e.name)->geometry(), e.geometry) << e.name.toStdString();
  }
  // The channel groups stack at a 65-pixel pitch and are 62 pixels tall, leaving 3 pixels between
  // them; for n = 8 the top is 15 + 455 = 470 and the bottom 531, inside GroupBox5's 539-pixel
  // height.
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(Find(QStringLiteral("GroupBox%1").arg(n + 5))->geometry(),
              QRect(3, 15 + 65 * (n - 1), 186, 62))
        << n;
  }
  // Width 568 must cut the window just before the per-channel group.
  for (const Control& c : AllControls()) {
    // Only controls sitting directly on the form are checked, and GroupBox5 is left out because it
    // is the group starting at x = 561.
    if (c.parent != "Form_main" || c.name == "GroupBox5") continue;
    // right() is x + width - 1, so GroupBox3 ends at 379 + 179 - 1 = 557 and Memo at 3 + 555 - 1 =
    // 557, both under the limit.
    EXPECT_LE(Find(c.name)->geometry().right(), 560) << c.name.toStdString();
  }
}

TEST_F(RecorderForm, ChannelRowHoldsTheThreeBoxesUnderTheList) {
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const QRect list = Find(QStringLiteral("ComboBoxRoad%1").arg(n))->geometry();
    const QRect play = Find(QStringLiteral("CheckBoxPlayNoKey%1").arg(n))->geometry();
    const QRect stop = Find(QStringLiteral("CheckBox_Stop%1").arg(n))->geometry();
    const QRect open = Find(QStringLiteral("OPEN_STOP%1").arg(n))->geometry();
    // A top below the list's bottom puts the whole row of check boxes under the list; equal tops
    // and rising lefts then order them play, stop, open from left to right.
    EXPECT_GT(play.top(), list.bottom());
    EXPECT_EQ(stop.top(), play.top());
    EXPECT_EQ(open.top(), play.top());
    EXPECT_LT(play.left(), stop.left());
    EXPECT_LT(stop.left(), open.left());
  }
}

TEST_F(RecorderForm, DesignedEnabledHiddenAndCheckedStates) {
  // Only channels 7 and 8 have their CheckBox_Stop disabled; those of channels 1 to 6 must be
  // enabled.
  const QStringList disabled = {"Button2",        "Button9",     "Button3",    "Button6",
                                "Button8",        "CheckBox2",   "CheckBox10", "CheckBox_Stop7",
                                "CheckBox_Stop8", "MediaPlayer1"};
  const QStringList hidden = {"CheckBox2", "CheckBox5", "CheckBox11", "MediaPlayer1"};
  const QStringList checked = {"CheckBox6", "RadioButton2"};
  for (const Control& c : AllControls()) {
    SCOPED_TRACE(c.name.toStdString());
    QWidget* w = Find(c.name);
    // isHidden reads each widget's own hidden flag, which is what tells a designed-hidden box
    // apart here, since the form is never shown in this test and isVisible would be false for
    // every control.
    EXPECT_EQ(w->isEnabled(), !disabled.contains(c.name));
    EXPECT_EQ(w->isHidden(), hidden.contains(c.name));
    // Only checkable buttons are tested, so push buttons are skipped while every check box and
    // radio button outside the checked list must be clear.
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable()) {
      EXPECT_EQ(button->isChecked(), checked.contains(c.name));
    }
  }
}

TEST_F(RecorderForm, DesignedCaptions) {
  std::vector<std::pair<QString, QString>> captions = {
      {"GroupBox2", "连接设备"},
      {"Label20", "设备型号："},
      {"Label2", "使用端口："},
      {"Label11", "连接状态："},
      {"Label1", "未连接"},
      {"Label13", ""},
      {"Button1", "连接设备"},
      {"Button2", "释放设备"},
      {"CheckBox9", "批量自动录音"},
      {"CheckBox2", "高速连接"},
      {"Label12", "改变任何设置，都需重上电！"},
      {"CheckBox8", "低速"},
      {"CheckBox7", "无握手"},
      {"CheckBox5", "8421码60开始"},
      {"GroupBox1", "录音选项 "},
      {"Label7", "文件列表："},
      {"Label9", "当前音频长度："},
      {"Label3", "(ms)"},
      {"Label5", "已录制："},
      {"Label10", "0   %"},
      {"Button9", "连续录音"},
      {"Button3", "停止录音"},
      {"GroupBox3", "放音试验"},
      {"Button11", "单个放音"},
      {"Button10", "按段放音"},
      {"GroupBox4", "工作模式设置"},
      {"Label8", "通讯波特率"},
      {"Label6", "设备ID："},
      {"CheckBox3", "MODBUS RTU"},
      {"CheckBox6", "断开立即停止"},
      {"RadioButton1", "统一设置"},
      {"RadioButton2", "分路设置"},
      {"Label4", "采集方式"},
      {"CheckBox1", "播放时不采样"},
      {"CheckBox4", "抢先播放"},
      {"CheckBox10", "开启无线遥控"},
      {"CheckBox11", "T/R采样"},
      {"Button6", "设置"},
      {"Button8", "读取配置"},
      {"GroupBox5", "分路设置"},
      {"GroupBox13", "第8\\9\\10路共用"},
  };
  for (int n = 1; n <= 8; ++n) {
    // Channel 8's group is GroupBox13, whose caption is listed above, so the numbered captions go
    // only to GroupBox6 through GroupBox12.
    if (n <= 7)
      captions.push_back(
          {QStringLiteral("GroupBox%1").arg(n + 5), QStringLiteral("第%1路").arg(n)});
    captions.push_back({QStringLiteral("CheckBoxPlayNoKey%1").arg(n), "播放不采样"});
    captions.push_back({QStringLiteral("CheckBox_Stop%1").arg(n), "抢先"});
    captions.push_back({QStringLiteral("OPEN_STOP%1").arg(n), "断停"});
  }
  for (const auto& [name, text] : captions) {
    QWidget* w = Find(name);
    QString shown;
    // A QGroupBox is neither a button nor a label, so at most one of these casts succeeds; any
    // other kind of widget leaves shown empty.
    if (auto* g = qobject_cast<QGroupBox*>(w)) shown = g->title();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
    EXPECT_EQ(shown, text) << name.toStdString();
  }
}

TEST_F(RecorderForm, DesignedListsAreEditableWithTheirItems) {
  const QStringList roadBase = {"闭合播一次(H->L)", "闭合循环播放(L)", "断开播一次(L->H)",
                                "断开循环播放(H)",  "触点变化(L<->H)", "连续触发"};
  // ComboBox3 holds the numbers 1 to 20 followed by one empty item, 21 entries in all.
  QStringList ids;
  for (int i = 1; i <= 20; ++i) ids << QString::number(i);
  ids << QString();
  const struct {
    QString name;
    QStringList items;
    QString text;  // null: not checked
  } lists[] = {
      {"ComboBoxTYPE", {"KXA100", "KXA200", "KXB500", "RT10", "RS10", "HCX"}, "RS10型"},
      {"ComboBox1",
       {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"},
       "COM1"},
      {"ComboBox3", ids, "1"},
      {"ComboBox4",
       {"4800 BPS", "9600 BPS", "14400 BPS", "19200 BPS", "38400 BPS", "57600 BPS", "115200 BPS"},
       "9600 BPS"},
      {"ComboBox6", {"None", "Odd", "Even", "Mark", "Space"}, "None"},
      {"ComboBox5", {"正常模式", "节能1", "节能2", "节能3"}, QString()},
      {"ComboBoxRoad1", roadBase + QStringList{"专用功能1", "专用功能2"}, QString()},
      {"ComboBoxRoad5", roadBase + QStringList{"二进制码_高", "二进制码_低"}, QString()},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name.toStdString());
    auto* box = form.findChild<QComboBox*>(l.name);
    QStringList items;
    // The item texts are gathered by index because QComboBox offers no call returning its item
    // list.
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    EXPECT_EQ(items, l.items);
    // A null QString skips the check, while an empty "" would still be compared; the boxes are
    // editable, so the current text may be no item at all, as with ComboBoxTYPE.
    if (!l.text.isNull()) {
      EXPECT_EQ(box->currentText(), l.text);
    }
  }
  // The index confirms that ComboBox6 has the first item selected, not merely the same text in its
  // edit field.
  EXPECT_EQ(ui.ComboBox6->currentIndex(), 0);
  EXPECT_EQ(ui.ComboBox2->count(), 16);
  EXPECT_EQ(ui.ComboBox2->itemText(11), "智能键盘");
  // Channels 2 to 8 share items 6 and 7 with ComboBoxRoad5, listed in full above, while
  // ComboBoxRoad1 carries other items in those two places.
  for (int n = 2; n <= 8; ++n) {
    auto* box = form.findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n));
    EXPECT_EQ(box->itemText(6), "二进制码_高") << n;
    EXPECT_EQ(box->itemText(7), "二进制码_低") << n;
  }
  // Without a name, findChildren returns every combo box in the tree, so a box missing from the
  // lists above must be editable too.
  for (QComboBox* box : form.findChildren<QComboBox*>()) {
    if (box == ui.ComboBoxLang) continue;
    EXPECT_TRUE(box->isEditable()) << box->objectName().toStdString();
  }
  // The language choice takes nothing but its two items, English chosen.
  EXPECT_FALSE(ui.ComboBoxLang->isEditable());
  EXPECT_EQ(ui.ComboBoxLang->count(), 2);
  EXPECT_EQ(ui.ComboBoxLang->itemText(0), "中文");
  EXPECT_EQ(ui.ComboBoxLang->itemText(1), "English");
  EXPECT_EQ(ui.ComboBoxLang->currentIndex(), 1);
}

TEST_F(RecorderForm, DesignedEditsHintsAndLog) {
  EXPECT_EQ(ui.Edit2->text(), "1");
  EXPECT_EQ(ui.Edit2->toolTip(), "输入段标号");
  EXPECT_EQ(ui.Button10->toolTip(), "输入段标号");
  // The length field is read-only and starts empty, while Edit2, which takes a segment number,
  // stays editable and starts at "1".
  EXPECT_TRUE(ui.Edit3->isReadOnly());
  EXPECT_TRUE(ui.Edit3->text().isEmpty());
  EXPECT_FALSE(ui.Edit2->isReadOnly());
  EXPECT_TRUE(ui.Memo->toPlainText().isEmpty());
  EXPECT_EQ(ui.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(ui.FileListBox1->count(), 0);
}

TEST_F(RecorderForm, ColouredTextsAndTheirFonts) {
  const struct {
    QString name;
    QPalette::ColorRole role;
    QColor colour;
    int pixelSize;  // 0: the form's font
  } expected[] = {
      {"Label1", QPalette::WindowText, QColor(0x00, 0x80, 0x00), 16},
      {"Label13", QPalette::WindowText, QColor(0x00, 0x00, 0x80), 16},
      {"Label12", QPalette::WindowText, Qt::red, 0},
      {"Label3", QPalette::WindowText, Qt::red, 0},
      {"Edit3", QPalette::Text, Qt::red, 14},
      {"Memo", QPalette::Text, Qt::black, 14},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name.toStdString());
    QWidget* w = Find(e.name);
    // Polishing applies style sheets to palette() and font() without showing the form.
    w->ensurePolished();
    EXPECT_EQ(w->palette().color(e.role), e.colour);
    // A pixel size of 0 checks only that the family is the form's Tahoma.
    if (e.pixelSize != 0) {
      EXPECT_EQ(w->font().family(), "SimSun");
      EXPECT_EQ(w->font().pixelSize(), e.pixelSize);
    } else {
      EXPECT_EQ(w->font().family(), "Tahoma");
    }
  }
}

TEST_F(RecorderForm, VisibleControlsNeitherLeaveNorCoverEachOther) {
  qvtest::ExpectControlsApart(&form);
  // The boxes shown later by model and firmware must find their place free too.
  ui.CheckBox11->show();
  qvtest::ExpectControlsApart(&form);
}

TEST_F(RecorderForm, CaptionsAndStatusTextsFitInBothLanguages) {
  // The design font is Tahoma; where it is missing a wider face stands in, so this is the
  // stricter case.
  form.show();
  // English runs first and Chinese second on the same shown form, so the Chinese pass also covers
  // switching back from English.
  for (const int language : {int(qv::kEnglish), int(qv::kChinese)}) {
    SCOPED_TRACE(language);
    qv::ApplyLanguage(&form, language);
    // "开启无线遥控" is as wide as the designed box: its last character is cut, as in the design.
    qvtest::ExpectCaptionsFit(&form,
                              language == qv::kChinese ? QStringList{"CheckBox10"} : QStringList{});
    // Each pass measures the status texts of its language plus four fixed strings that are the
    // same in both languages.
    for (const QString& status :
         {qv::Text(qv::msgNotConnected, language), qv::Text(qv::msgSearch, language),
          qv::Text(qv::msgAttempt, language), qv::Text(qv::msgConnected, language),
          qv::Text(qv::msgPortError, language), qv::Text(qv::msgRecordAll, language),
          qv::Text(qv::msgRecordDone, language), qv::Text(qv::msgStopRecord, language),
          QStringLiteral("1_seeking"), QStringLiteral("2_recording"), QStringLiteral("3_finished"),
          QStringLiteral("PORT Error")}) {
      // Each status is first set into Label1, and its advance in the label's own font must fit
      // inside contentsRect, the label's area less its frame and margins.
      ui.Label1->setText(status);
      EXPECT_LE(ui.Label1->fontMetrics().horizontalAdvance(status),
                ui.Label1->contentsRect().width())
          << status.toStdString();
    }
  }
}

}  // namespace
