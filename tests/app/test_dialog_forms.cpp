// The keypad map window and the wireless key window as designed.
#include <gtest/gtest.h>

#include <QtWidgets>

#include "FormChecks.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"

namespace {

// One control as designed: its object name, its class, its caption and its geometry. A null
// caption or a null rect skips that check.
struct Placed {
  QString name;
  const char* kind;
  QString caption;  // null: no caption to check
  QRect geometry;   // null: position not fixed by the design
};

// Finds the control by object name. The class check uses inherits(), so subclasses pass. Only
// buttons and labels have their caption compared. A missing control ends this call through
// ASSERT_NE, and the test goes on with the next entry.
void ExpectPlaced(QWidget* form, const Placed& p) {
  SCOPED_TRACE(p.name.toStdString());
  QWidget* w = form->findChild<QWidget*>(p.name);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->inherits(p.kind)) << w->metaObject()->className();
  if (!p.caption.isNull()) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(b->text(), p.caption);
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(l->text(), p.caption);
    }
  }
  if (!p.geometry.isNull()) {
    EXPECT_EQ(w->geometry(), p.geometry);
  }
}

// Returns the row-0 texts, with an empty string for a cell that has no item, and checks that every
// present item is read-only.
QStringList Row0(QTableWidget* grid) {
  QStringList headings;
  for (int c = 0; c < grid->columnCount(); ++c) {
    QTableWidgetItem* item = grid->item(0, c);
    headings << (item ? item->text() : QString());
    // The heading row is fixed.
    if (item) {
      EXPECT_FALSE(item->flags() & Qt::ItemIsEditable) << c;
    }
  }
  return headings;
}

TEST(KeypadMapForm, LayoutAndCaptions) {
  QDialog dialog;
  Ui::Form2 ui;
  ui.setupUi(&dialog);
  EXPECT_EQ(dialog.objectName(), "Form2");
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("键盘位置重定义"));
  // Dialog size, position and size of each control are those of the design, in pixels.
  EXPECT_EQ(dialog.size(), QSize(426, 397));

  const Placed controls[] = {
      {"StringGrid1", "QTableWidget", QString(), {24, 12, 249, 337}},
      {"Button1", "QPushButton", "重新开始", {312, 193, 81, 33}},
      {"Button2", "QPushButton", "保存并退出", {312, 249, 81, 33}},
      {"Button3", "QPushButton", "退出", QRect()},
  };
  for (const Placed& p : controls) ExpectPlaced(&dialog, p);
  // Button3 has no fixed position. It only has to be hidden and placed right of the grid and below
  // Button2.
  EXPECT_TRUE(ui.Button3->isHidden());
  EXPECT_GT(ui.Button3->x(), ui.StringGrid1->geometry().right());
  EXPECT_GT(ui.Button3->y(), ui.Button2->geometry().bottom());

  // Row n holds keypad entry n; row 0 is the heading, so the rows reach 32.
  EXPECT_EQ(ui.StringGrid1->columnCount(), 3);
  EXPECT_EQ(ui.StringGrid1->rowCount(), 33);
  EXPECT_EQ(Row0(ui.StringGrid1), QStringList({"定位", "输入键值", "触发"}));
  // The keypad grid must be editable by some trigger; which one is not fixed here.
  EXPECT_NE(ui.StringGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
  qvtest::ExpectControlsApart(&dialog);
}

TEST(WirelessKeyForm, LayoutAndCaptions) {
  QDialog dialog;
  Ui::Form3 ui;
  ui.setupUi(&dialog);
  EXPECT_EQ(dialog.objectName(), "Form3");
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设置无线键码"));
  EXPECT_EQ(dialog.size(), QSize(521, 377));

  const Placed controls[] = {
      {"StringGrid1", "QTableWidget", QString(), {8, 8, 321, 278}},
      {"Memo1", "QPlainTextEdit", QString(), {343, 16, 170, 230}},
      {"Button1", "QPushButton", "读取文件配置", QRect()},
      {"Button2", "QPushButton", "保存配置文件", QRect()},
      {"Button4", "QPushButton", "读取设备配置", QRect()},
      {"Button5", "QPushButton", "设置完成", QRect()},
      {"Label1", "QLabel", "遥控器键码：", QRect()},
      {"Edit1", "QLineEdit", QString(), QRect()},
      {"Button3", "QPushButton", "复制", QRect()},
  };
  for (const Placed& p : controls) ExpectPlaced(&dialog, p);

  // The column of buttons under the instructions, in this order.
  const QPushButton* column[] = {ui.Button1, ui.Button2, ui.Button4, ui.Button5};
  // The column of buttons is spaced 31 pixels apart: 252, 283, 314, 345, all at x 383.
  const int tops[] = {252, 283, 314, 345};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(column[i]->pos(), QPoint(383, tops[i])) << i;
  }
  EXPECT_EQ(ui.Edit1->pos(), QPoint(102, 329));
  EXPECT_EQ(ui.Edit1->width(), 113);
  EXPECT_EQ(ui.Button3->x(), 229);
  // The label must end left of the edit box it introduces, so the two never touch.
  EXPECT_LT(ui.Label1->geometry().right(), ui.Edit1->x());

  EXPECT_EQ(ui.StringGrid1->columnCount(), 4);
  EXPECT_EQ(ui.StringGrid1->rowCount(), 33);
  EXPECT_EQ(Row0(ui.StringGrid1), QStringList({"序号", "遥控器键码", "声音段号", "播放次数"}));
  // Row 1 stands for the data rows' height; the other rows are not checked.
  EXPECT_EQ(ui.StringGrid1->rowHeight(1), 18);
  EXPECT_EQ(ui.StringGrid1->editTriggers(), QAbstractItemView::AllEditTriggers);
  EXPECT_EQ(ui.StringGrid1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  const QStringList instructions = {"首先测试按键。按下无线遥控", "器的按键，界面下方会显示出",
                                    "键码。把键码复制到左侧大表", "格中，再填入声音段号。退出",
                                    "界面。在主界面点设置时，数", "据存入本模块中。",
                                    "声音段号：播放的声音段号。", "（填0：停止播放）",
                                    "播放次数：遥控播放的次数。", "（填255：循环播放）"};
  // The memo holds exactly these ten lines in this order. Splitting on '\n' means a trailing
  // newline would add an empty eleventh line and fail.
  EXPECT_EQ(ui.Memo1->toPlainText().split('\n'), instructions);
  qvtest::ExpectControlsApart(&dialog);
  // The dialog is shown before the font and caption checks, so they measure with the font and
  // style in effect for a visible window.
  dialog.show();
  EXPECT_EQ(ui.Memo1->font().family(), "Tahoma");
  qvtest::ExpectCaptionsFit(&dialog);
}

}  // namespace
