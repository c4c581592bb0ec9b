// The keypad map window through its real controls, headless, with the main window and the
// simulated module on a pseudo-terminal reporting key positions: learning, editing, saving,
// and the keypad map block a Set writes from it.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <array>
#include <vector>

#include "app/Application.h"
#include "tests/window/MainWindowFixture.h"
#include "ui_Unit2.h"

using namespace qv;
using namespace qvtest;

namespace {

const QString kYes = QStringLiteral("是");
const QString kNo = QStringLiteral("否");

QStringList Row(int r) { return {Form2->Cell(r, 0), Form2->Cell(r, 1), Form2->Cell(r, 2)}; }

std::string Tables() {
  std::string s;
  for (int p = 1; p <= 32; ++p)
    s += std::to_string(Form2->Tables.KeyValue[p]) + "/" +
         std::to_string(Form2->Tables.KeyTrigger[p]) + " ";
  return s;
}

class KeypadWindow : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    grid = Form2->ui()->StringGrid1;
    QObject::connect(&w->Link(), &Session::keyPosition, w, [this] { ++reported; });
    QObject::connect(Form2, &TForm2::positionDropped, w,
                     [this](uint8_t, const QString& line) { dropped << line; });
  }
  void TearDown() override {
    sim.reset();
    MainWindow::TearDown();
  }

  void Connect() {
    sim = StartSim();
    ConnectTo(sim->DevicePath());
    ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  }
  // The module reports each position, one key press after the other; returns once the poll
  // has handed every one of them on.
  void Press(std::initializer_list<int> positions) {
    const int want = reported + static_cast<int>(positions.size());
    for (int p : positions) {
      std::string error;
      ASSERT_TRUE(
          sim->Command(QStringLiteral("key %1").arg(p, 2, 16, QChar('0')).toStdString(), &error))
          << error;
    }
    ASSERT_TRUE(WaitFor([&] { return reported == want; }, 10000)) << reported << " of " << want;
  }
  void Restart() {
    const size_t before = KeypadLearns();
    Form2->ui()->Button1->click();
    ASSERT_TRUE(WaitFor([&] { return KeypadLearns() == before + 1; }));
  }
  size_t KeypadLearns() const {
    size_t n = 0;
    for (const std::string& line : sim->LogLines()) n += line == "rx keypad-learn";
    return n;
  }
  // Types into a cell as a person does: the keys on the selected cell, then Enter.
  void Type(int r, int c, const QString& text) {
    grid->setCurrentCell(r, c);
    for (const QChar ch : text) {
      QWidget* target = Editor();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(target ? target : grid, &press);
    }
    if (QLineEdit* editor = Editor()) {
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(editor, &enter);
      // The cell takes the text once the event loop has run, as between two key presses.
      ASSERT_TRUE(WaitFor([&] { return !Editor(); }));
    }
  }
  // The cell editor open now, if any (a closed one lingers until it is deleted).
  QLineEdit* Editor() const {
    for (QLineEdit* e : grid->findChildren<QLineEdit*>())
      if (e->isVisible()) return e;
    return nullptr;
  }
  // Opens the window as the trigger-mode list does and closes it by the given means.
  void OpenAndClose(const std::function<void()>& close) {
    bool wasOpen = false;
    QTimer::singleShot(50, [&] {
      wasOpen = QApplication::activeModalWidget() == Form2;
      close();
    });
    ui->ComboBox2->setCurrentIndex(11);
    emit ui->ComboBox2->activated(11);
    EXPECT_TRUE(wasOpen);
    EXPECT_FALSE(Form2->isVisible());
  }

  std::unique_ptr<SimServer> sim;
  QTableWidget* grid = nullptr;
  int reported = 0;
  QStringList dropped;
};

}  // namespace

TEST_F(KeypadWindow, HeadingsEditabilityAndLayout) {
  const QStringList headings = {"定位", "输入键值", "触发"};
  EXPECT_EQ(Row(0), headings);
  EXPECT_EQ(Form2->windowTitle(), "键盘位置重定义");
  EXPECT_EQ(Form2->CaptureRow, 1);
  EXPECT_EQ(Form2->ui()->Button1->text(), "重新开始");
  EXPECT_EQ(Form2->ui()->Button2->text(), "保存并退出");
  // Row 0 is the header, which stays in place while the data rows scroll.
  EXPECT_TRUE(grid->isRowHidden(0));
  EXPECT_FALSE(grid->horizontalHeader()->isHidden());
  for (int c = 0; c < 3; ++c) EXPECT_EQ(grid->horizontalHeaderItem(c)->text(), headings[c]);
  const int widths[3] = {64, 73, 73};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(grid->columnWidth(c), widths[c]) << c;

  // A row past the 32 the settings file fills is made the same way.
  Form2->SetCell(40, 1, "x");
  for (int r = 0; r <= 40; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(grid->isRowHidden(r), r == 0 || r > 28);
    for (int c = 0; c < 3; ++c) {
      const QTableWidgetItem* item = grid->item(r, c);
      ASSERT_NE(item, nullptr) << c;
      EXPECT_EQ(bool(item->flags() & Qt::ItemIsEditable), r > 0 && c > 0) << c;
    }
  }

  Form2->show();
  EXPECT_FALSE(Form2->ui()->Button3->isVisible());
  // The data rows scroll within the grid; at the bottom the last one to see is row 28.
  QScrollBar* bar = grid->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(grid->rowAt(0), 1);
  grid->scrollToBottom();
  EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualItemRect(grid->item(28, 0))));
  EXPECT_FALSE(grid->viewport()->rect().contains(grid->visualItemRect(grid->item(1, 0))));
  Form2->close();
}

TEST_F(KeypadWindow, EditingKeyValuesAndTriggers) {
  Form2->show();
  Type(3, 1, "17");
  Type(3, 2, kYes);
  Type(4, 2, "x");
  Type(3, 0, "9");  // column 0 is the module's
  EXPECT_EQ(Row(3), (QStringList{"0", "17", kYes}));
  EXPECT_EQ(Row(4), (QStringList{"0", "4", "x"}));

  Form2->SetCell(3, 0, "6");
  Form2->ui()->Button2->click();
  EXPECT_EQ(Form2->Tables.KeyValue[6], 17);
  EXPECT_EQ(Form2->Tables.KeyTrigger[6], 1);
  // Any text but "是" takes the mark away again.
  Form2->show();
  Type(3, 2, kNo);
  Form2->ui()->Button2->click();
  EXPECT_EQ(Form2->Tables.KeyValue[6], 17);
  EXPECT_EQ(Form2->Tables.KeyTrigger[6], 0);
}

TEST_F(KeypadWindow, LearningFillsTheRowsInTurn) {
  Connect();
  // Before "重新开始" was ever pressed: row 1, not the heading row.
  Press({0x07});
  EXPECT_EQ(Row(0), (QStringList{"定位", "输入键值", "触发"}));
  EXPECT_EQ(Row(1), (QStringList{"7", "1", kNo}));
  EXPECT_EQ(Row(2), (QStringList{"0", "2", kNo}));  // as the settings load left it

  Form2->Tables.KeyValue[30] = 5;
  Form2->Tables.KeyTrigger[30] = 1;
  Form2->Tables.KeyValue[31] = 6;
  Restart();
  EXPECT_EQ(Form2->CaptureRow, 1);
  for (int r = 1; r <= 30; ++r) EXPECT_EQ(Row(r), (QStringList{"", "", ""})) << r;
  EXPECT_EQ(Row(31), (QStringList{"0", "31", kNo}));
  EXPECT_EQ(Form2->Tables.KeyValue[30], 0);
  EXPECT_EQ(Form2->Tables.KeyTrigger[30], 0);
  EXPECT_EQ(Form2->Tables.KeyValue[31], 6);

  Press({0x0C, 0x03});
  EXPECT_EQ(Row(1), (QStringList{"12", "1", kNo}));
  EXPECT_EQ(Row(2), (QStringList{"3", "2", kNo}));
  EXPECT_EQ(Row(3), (QStringList{"", "", ""}));
  EXPECT_EQ(Form2->CaptureRow, 3);
  // Learning does not touch the tables: only saving builds them.
  EXPECT_EQ(Form2->Tables.KeyValue[12], 0);
}

// The demo's way: the simulated module runs as a program of its own, and keys are pressed on it
// from another terminal with qv_sim --send while the keypad window is open and learning.
TEST_F(KeypadWindow, KeysPressedFromAnotherTerminalAreLearned) {
  const QString qvSim = qEnvironmentVariable("QV_SIM");
  ASSERT_FALSE(qvSim.isEmpty()) << "QV_SIM must name the built qv_sim (ctest sets it)";
  QTemporaryDir dir;
  const QString socket = dir.filePath("qv_sim.sock");
  QProcess module;
  module.start(qvSim, {"--control", socket});
  ASSERT_TRUE(module.waitForStarted());
  ASSERT_TRUE(WaitFor([&] { return module.canReadLine(); }, 5000));
  ConnectTo(QString::fromUtf8(module.readLine()).trimmed().toStdString());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));

  auto press = [&](const QStringList& command) {
    QProcess sender;
    sender.start(qvSim, QStringList{"--send", socket} + command);
    EXPECT_TRUE(sender.waitForFinished(10000));
    EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
  };
  bool learned = false;
  QTimer::singleShot(50, [&] {
    EXPECT_EQ(QApplication::activeModalWidget(), Form2);
    Form2->ui()->Button1->click();  // "重新开始"
    press({"key", "0B"});
    press({"key", "07"});
    learned = WaitFor([&] { return Row(2) == QStringList{"7", "2", kNo}; }, 5000);
    Form2->ui()->Button2->click();  // "保存并退出"
  });
  ui->ComboBox2->setCurrentIndex(11);
  emit ui->ComboBox2->activated(11);  // "Key Board3" opens the keypad window
  EXPECT_TRUE(learned);
  EXPECT_EQ(Row(1), (QStringList{"11", "1", kNo}));
  EXPECT_EQ(Form2->Tables.KeyValue[11], 1);
  EXPECT_EQ(Form2->Tables.KeyValue[7], 2);

  module.terminate();
  EXPECT_TRUE(module.waitForFinished(5000));
}

TEST_F(KeypadWindow, ReportsPastRow28FillHiddenRowsAndPast32AreDropped) {
  Connect();
  Restart();
  // Positions 32, 31 … 1 into rows 1 … 32.
  for (int r = 1; r <= 32; ++r) Press({33 - r});
  for (int r = 1; r <= 32; ++r)
    EXPECT_EQ(Row(r), (QStringList{QString::number(33 - r), QString::number(r), kNo})) << r;
  EXPECT_TRUE(grid->isRowHidden(29));
  EXPECT_EQ(Form2->CaptureRow, 33);

  const int rows = grid->rowCount();
  Press({0x21, 0x05});
  EXPECT_EQ(grid->rowCount(), rows);
  EXPECT_EQ(Row(0), (QStringList{"定位", "输入键值", "触发"}));
  EXPECT_EQ(Row(1), (QStringList{"32", "1", kNo}));
  EXPECT_EQ(Row(32), (QStringList{"1", "32", kNo}));
  EXPECT_EQ(Row(33), (QStringList{"", "", ""}));
  EXPECT_EQ(Form2->CaptureRow, 33);
  ASSERT_EQ(dropped.size(), 2);
  EXPECT_EQ(dropped[0],
            "Keypad position 33 not taken: all 32 rows of the map are filled; \"重新开始\" "
            "starts the map again.");
  EXPECT_TRUE(dropped[1].startsWith("Keypad position 5 not taken")) << dropped[1].toStdString();

  // Saving reads rows 1 … 29: positions 32 … 4; rows 30 … 32 (positions 3, 2, 1) stay out.
  Form2->ui()->Button2->click();
  for (int p = 1; p <= 32; ++p) EXPECT_EQ(Form2->Tables.KeyValue[p], p >= 4 ? 33 - p : 0) << p;

  // Saving, like restarting, lets the next position fill row 1 again.
  Press({0x09});
  EXPECT_EQ(Row(1), (QStringList{"9", "1", kNo}));
  Restart();
  Press({0x0A});
  EXPECT_EQ(Row(1), (QStringList{"10", "1", kNo}));
  EXPECT_EQ(dropped.size(), 2);
}

TEST_F(KeypadWindow, SaveAndExitBuildsTheTables) {
  struct Case {
    const char* name;
    std::vector<QStringList> rows;         // grid rows 1, 2, … (the rest empty)
    std::vector<std::array<int, 3>> want;  // position, key value, trigger
    QStringList notes;
  };
  const std::vector<Case> cases = {
      {"value and trigger", {{"5", "3", kYes}}, {{5, 3, 1}}, {}},
      {"low byte of the value", {{"6", "300", kNo}}, {{6, 44, 0}}, {}},
      {"the later of two rows naming one position wins",
       {{"7", "10", kYes}, {"8", "1", kNo}, {"7", "11", kNo}},
       {{7, 11, 0}, {8, 1, 0}},
       {}},
      {"rows that cannot be used are left out and named",
       {{"40", "1", kNo}, {"abc", "2", kNo}, {"9", "x", kYes}, {"10", " 12 ", kYes}},
       {{9, 0, 0}, {10, 12, 1}},
       {"Keypad row 1: position 40 is not one of 1 … 32; the row is left out.",
        "Keypad row 2: the position 'abc' is not a whole number; the row is left out.",
        "Keypad row 3: the key value 'x' is not a whole number; the row is left out."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form2->Tables = {};
    Form2->ResetKeypadMap();
    for (size_t i = 0; i < c.rows.size(); ++i)
      for (int col = 0; col < 3; ++col) Form2->SetCell(int(i) + 1, col, c.rows[i][col]);
    KeypadTables want;
    for (const auto& [p, value, trigger] : c.want) {
      want.KeyValue[p] = uint8_t(value);
      want.KeyTrigger[p] = uint8_t(trigger);
    }
    MessageBoxCloser boxes;
    Form2->show();
    Form2->ui()->Button2->click();
    EXPECT_FALSE(Form2->isVisible());
    for (int p = 1; p <= 32; ++p) {
      EXPECT_EQ(Form2->Tables.KeyValue[p], want.KeyValue[p]) << p;
      EXPECT_EQ(Form2->Tables.KeyTrigger[p], want.KeyTrigger[p]) << p;
    }
    // The box shows only when a row was left out.
    EXPECT_EQ(boxes.texts, c.notes.isEmpty() ? QStringList() : QStringList{c.notes.join('\n')});
  }

  // Every column 0 empty: the tables stay as they were, and the window closes.
  const std::string before = Tables();
  for (int r = 1; r <= 29; ++r) {
    Form2->SetCell(r, 0, "");
    Form2->SetCell(r, 1, "99");
    Form2->SetCell(r, 2, kYes);
  }
  Form2->show();
  Form2->ui()->Button2->click();
  EXPECT_FALSE(Form2->isVisible());
  EXPECT_EQ(Tables(), before);
}

TEST_F(KeypadWindow, LearnedPositionsSurviveClosingAndReopening) {
  Connect();
  // Saved keypad rows that must not come back over what is learned.
  QFile f("../VO_vaviz.INI");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[zenvo_vaviz]\r\nkeyposition1=9\r\nkeyvalue1=9\r\nkeyposition2=8\r\n");
  f.close();
  Restart();
  Press({0x04, 0x02});
  const std::vector<std::pair<const char*, std::function<void()>>> closings = {
      {"close box", [] { Form2->close(); }},
      {"hidden exit", [] { Form2->Button3Click(); }},
      {"Escape",
       [] {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QCoreApplication::sendEvent(Form2, &escape);
       }},
  };
  for (const auto& [how, close] : closings) {
    SCOPED_TRACE(how);
    OpenAndClose(close);
    EXPECT_EQ(Row(1), (QStringList{"4", "1", kNo}));
    EXPECT_EQ(Row(2), (QStringList{"2", "2", kNo}));
    EXPECT_EQ(Row(3), (QStringList{"", "", ""}));
    EXPECT_EQ(Form2->CaptureRow, 3);
  }
  // A position reported while the window is closed is learned all the same.
  Press({0x11});
  EXPECT_EQ(Row(3), (QStringList{"17", "3", kNo}));

  OpenAndClose([] { Form2->ui()->Button2->click(); });
  EXPECT_EQ(Row(1), (QStringList{"4", "1", kNo}));
  EXPECT_EQ(Row(3), (QStringList{"17", "3", kNo}));
  EXPECT_EQ(Form2->Tables.KeyValue[17], 3);
  // Saving ends a learning round: the next position fills row 1 again.
  Press({0x06});
  EXPECT_EQ(Row(1), (QStringList{"6", "1", kNo}));
  EXPECT_EQ(Row(2), (QStringList{"2", "2", kNo}));
}

TEST_F(KeypadWindow, LearnEditSaveThenSetWritesTheKeypadMapBlock) {
  MessageBoxCloser boxes;
  Connect();
  ui->RadioButton1->setChecked(true);
  ui->ComboBox2->setCurrentIndex(11);  // the smart keyboard

  // Without a settings file every row names position 0: all entries and sums are 0.
  ui->Button6->click();
  ASSERT_EQ(boxes.texts, QStringList{"Complete"});
  EXPECT_EQ(sim->ReadFlash(0x40, 64), Bytes(64, 0x00));

  Restart();
  Press({0x05, 0x0C, 0x20, 0x01, 0x05});
  Form2->show();
  Type(1, 1, "3");
  Type(1, 2, kYes);
  Type(2, 1, "200");
  Type(2, 2, kYes);
  Type(3, 1, "7");
  Type(5, 1, "9");  // position 5 again, later: this one counts
  Type(5, 2, kYes);
  Form2->ui()->Button2->click();
  EXPECT_EQ(Form2->Tables.KeyValue[5], 9);
  EXPECT_EQ(Form2->Tables.KeyTrigger[5], 1);

  boxes.texts.clear();
  ui->Button6->click();
  ASSERT_EQ(boxes.texts, QStringList{"Complete"});
  // Entries: 1 → 4, 5 → 9 + 128, 12 → 200 + 128 (mod 256), 32 → 7 (in the sums only).
  Bytes want(64, 0x00);
  want[0] = want[32] = uint8_t(4 + 0x89 + 0x48 + 7);
  want[1] = want[33] = 0x04;
  want[5] = want[37] = 0x89;
  want[12] = want[44] = 0x48;
  const Bytes block = sim->ReadFlash(0x40, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], want[i]) << "byte " << i;
}

int main(int argc, char** argv) {
  RecorderApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
