// The wireless key window, real and headless: its table across openings, the key codes the
// module reports, key files through the file dialogs, and the read of the table from the
// simulated module on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include "app/Application.h"
#include "app/ProfileFile.h"
#include "tests/support/FileFaults.h"
#include "tests/window/MainWindowFixture.h"
#include "ui_Unit3.h"

using namespace qv;
using namespace qvtest;

namespace {

// Message boxes closed as a person would, with their captions.
struct CaptionedBoxes {
  QStringList seen;  // "caption: text"
  QTimer timer;
  CaptionedBoxes() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen << box->windowTitle() + ": " + box->text();
        box->accept();
      }
    });
    timer.start(20);
  }
};

class WirelessWindow : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    f = Form3;
    grid = f->ui()->StringGrid1;
  }
  QStringList Row(int r) const {
    return {f->Cell(r, 0), f->Cell(r, 1), f->Cell(r, 2), f->Cell(r, 3)};
  }
  // What the grid shows in a cell, as its delegate paints it.
  std::pair<QString, QColor> Shown(int r, int c) const {
    auto* delegate = qobject_cast<ErasedEntryDelegate*>(grid->itemDelegate());
    EXPECT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    option.initFrom(grid);
    if (delegate) delegate->initStyleOption(&option, grid->model()->index(r, c));
    return {option.text, option.palette.color(QPalette::Text)};
  }
  // Connects to a simulated module and writes a table into it through Set, with the wireless box
  // checked (which opens the window once, as it does for a user).
  std::unique_ptr<SimServer> ModuleWithTable(const std::vector<KeyRow>& table) {
    auto sim = StartSim();
    ConnectTo(sim->DevicePath());
    EXPECT_TRUE(WaitFor([&] { return Status() == "connected"; }));
    QTimer::singleShot(0, f, [&] {
      for (int n = 1; n <= 64; ++n) {
        f->SetCell(n, 1, table[n - 1].code);
        f->SetCell(n, 2, table[n - 1].segment);
        f->SetCell(n, 3, table[n - 1].count);
      }
      f->Button5Click();
    });
    ui->CheckBox10->setChecked(true);
    MessageBoxCloser boxes;
    w->Button6Click();
    EXPECT_EQ(boxes.texts, QStringList{"Complete"});
    return sim;
  }
  static std::vector<KeyRow> SampleTable() {
    std::vector<KeyRow> rows;
    for (int n = 1; n <= 64; ++n) {
      const uint8_t code[3] = {static_cast<uint8_t>(0x10 + n), static_cast<uint8_t>(2 * n),
                               static_cast<uint8_t>(0xF0 - n)};
      rows.push_back({QString::fromStdString(HexText(code, 3)).trimmed(), QString::number(n + 100),
                      QString::number(n % 4 ? n % 4 : 255)});
    }
    return rows;
  }

  TForm3* f = nullptr;
  QTableWidget* grid = nullptr;
};

}  // namespace

TEST_F(WirelessWindow, OpeningShowsTheDefaultsAndEntries33To64BelowThem) {
  f->show();
  EXPECT_EQ(grid->rowCount(), 65);
  EXPECT_EQ(Row(0), (QStringList{"序号", "遥控器键码", "声音段号", "播放次数"}));
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    const QString num = QString::number(n);
    if (n <= 32)
      EXPECT_EQ(Row(n), (QStringList{num, "FF FF FF", num, "1"}));
    else
      EXPECT_EQ(Row(n), (QStringList{num, "", "", ""}));
    EXPECT_EQ(grid->rowHeight(n), 18);
    // Fixed cells are not editable, entry cells are.
    EXPECT_FALSE(grid->item(n, 0)->flags() & Qt::ItemIsEditable);
    for (int c = 1; c <= 3; ++c) EXPECT_TRUE(grid->item(n, c)->flags() & Qt::ItemIsEditable);
  }
  for (int c = 0; c < 4; ++c) EXPECT_FALSE(grid->item(0, c)->flags() & Qt::ItemIsEditable);
  const int widths[] = {64, 106, 64, 64};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(grid->columnWidth(c), widths[c]) << c;

  // An empty entry cell shows in grey what Set writes for it, and stays empty.
  const auto [code, codeColour] = Shown(40, 1);
  EXPECT_EQ(code, "FF FF FF");
  EXPECT_EQ(codeColour, QColor(Qt::gray));
  EXPECT_EQ(Shown(40, 2).first, "255");
  EXPECT_EQ(Shown(64, 3).first, "255");
  EXPECT_EQ(f->Cell(40, 1), "");
  EXPECT_EQ(Shown(5, 2).first, "5");  // a cell with a value shows it as it is
  EXPECT_NE(Shown(5, 2).second, QColor(Qt::gray));
  EXPECT_EQ(Shown(0, 1).first, "遥控器键码");
  EXPECT_EQ(Shown(40, 0).first, "40");

  // The last entries are reached by scrolling.
  const QModelIndex last = grid->model()->index(64, 1);
  EXPECT_FALSE(grid->viewport()->rect().contains(grid->visualRect(last)));
  grid->scrollTo(last);
  EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(last)));

  // What Set writes: the defaults, then empty cells (the erased value).
  const std::vector<KeyRow> rows = f->KeyRows();
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows[31].code, "FF FF FF");
  EXPECT_EQ(rows[31].segment, "32");
  EXPECT_TRUE(rows[32].code.isEmpty() && rows[32].segment.isEmpty() && rows[32].count.isEmpty());
}

TEST_F(WirelessWindow, ReopeningKeepsTheTableTheUserTyped) {
  // First opening through the main window, as the wireless box opens it.
  QTimer::singleShot(0, f, [&] {
    f->SetCell(3, 1, "12 34 56");
    f->SetCell(5, 2, "9");
    f->SetCell(7, 3, "");
    f->SetCell(40, 3, "2");
    f->Button5Click();
  });
  w->ShowModalDialog(f);
  EXPECT_FALSE(f->isVisible());

  QStringList seen;
  QTimer::singleShot(0, f, [&] {
    seen << Row(3) << Row(5) << Row(7) << Row(40) << Row(8);
    f->close();
  });
  w->ShowModalDialog(f);
  EXPECT_EQ(seen, (QStringList{"3", "12 34 56", "3",        "1",        "5", "FF FF FF", "9",
                               "1", "7",        "FF FF FF", "7",        "",  "40",       "",
                               "",  "2",        "8",        "FF FF FF", "8", "1"}));
}

TEST_F(WirelessWindow, ACodeBeforeAnyClickLandsInTheFirstEntry) {
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  std::string error;
  QTimer::singleShot(0, f, [&] {
    ASSERT_TRUE(sim->Command("remote 12 34 56", &error)) << error;
    WaitFor([&] { return f->ui()->Edit1->text() == "12 34 56 "; });
    f->Button5Click();
  });
  w->ShowModalDialog(f);
  EXPECT_EQ(f->ui()->Edit1->text(), "12 34 56 ");
  EXPECT_EQ(grid->currentRow(), 1);
  EXPECT_EQ(Row(1), (QStringList{"1", "12 34 56 ", "1", "1"}));
  EXPECT_EQ(f->Cell(2, 1), "FF FF FF");
}

TEST_F(WirelessWindow, ARemoteKeyCodeShowsInEdit1AndTheCurrentRowAndCopies) {
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  f->show();
  Ui::Form3* fu = f->ui();
  std::string error;

  grid->setCurrentCell(7, 2);
  ASSERT_TRUE(sim->Command("remote 12 34 56", &error)) << error;
  ASSERT_TRUE(WaitFor([&] { return fu->Edit1->text() == "12 34 56 "; }));
  EXPECT_EQ(Row(7), (QStringList{"7", "12 34 56 ", "7", "1"}));
  EXPECT_EQ(f->Cell(6, 1), "FF FF FF");

  fu->Button3->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "12 34 56 ");

  // Making a cell current opens its editor; the code reaches the cell and the editor both.
  grid->setCurrentCell(4, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QLineEdit* editor = nullptr;
  for (auto* e : grid->viewport()->findChildren<QLineEdit*>())
    if (e->isVisible()) editor = e;
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "FF FF FF");
  ASSERT_TRUE(sim->Command("remote 01 02 03", &error));
  ASSERT_TRUE(WaitFor([&] { return fu->Edit1->text() == "01 02 03 "; }));
  EXPECT_EQ(editor->text(), "01 02 03 ");
  grid->setCurrentCell(10, 2);  // leaving the editor commits what it holds
  EXPECT_EQ(f->Cell(4, 1), "01 02 03 ");

  // The heading row is no entry: the code shows in Edit1 only.
  grid->setCurrentCell(0, 1);
  ASSERT_TRUE(sim->Command("remote 0A 0B 0C", &error));
  ASSERT_TRUE(WaitFor([&] { return fu->Edit1->text() == "0A 0B 0C "; }));
  EXPECT_EQ(f->Cell(0, 1), "遥控器键码");

  // Codes arrive while the window is closed too.
  grid->setCurrentCell(50, 3);
  f->close();
  ASSERT_TRUE(sim->Command("remote AB CD EF", &error));
  ASSERT_TRUE(WaitFor([&] { return fu->Edit1->text() == "AB CD EF "; }));
  EXPECT_EQ(f->Cell(50, 1), "AB CD EF ");
}

TEST_F(WirelessWindow, KeyFilesThroughTheFileDialogs) {
  CaptionedBoxes boxes;
  QTemporaryDir dir;
  QString chosen;
  int asked = 0;
  f->OpenDialog1 = f->SaveDialog1 = [&] {
    ++asked;
    return chosen;
  };
  f->show();

  // Saved right after opening: the defaults, and empty values for entries 33 .. 64.
  chosen = dir.path() + "/door.txt";
  f->ui()->Button2->click();
  const QString file = dir.path() + "/door.INI";
  ASSERT_TRUE(QFile::exists(file));
  EXPECT_FALSE(QFile::exists(chosen));
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    const QString num = QString::number(n);
    auto value = [&](const char* word) {
      return ReadProfileString(file, "zenvo_vaviz", word + num, "missing");
    };
    EXPECT_EQ(value("key"), n <= 32 ? "FF FF FF" : "");
    EXPECT_EQ(value("vadio"), n <= 32 ? num : "");
    EXPECT_EQ(value("times"), n <= 32 ? "1" : "");
  }

  // Edits saved over the same file, then lost in the grid and loaded back.
  f->SetCell(2, 1, "12 34 56");
  f->SetCell(33, 2, "7");
  f->SetCell(64, 3, "255");
  chosen = dir.path() + "/door.INI";
  f->Button2Click();
  QStringList saved;
  for (int n = 1; n <= 64; ++n) saved << Row(n);
  for (int n = 1; n <= 64; ++n) f->SetCell(n, 2, "0");
  chosen.clear();  // cancelled: nothing changes
  f->Button1Click();
  EXPECT_EQ(f->Cell(2, 2), "0");
  chosen = dir.path() + "/door.ini";
  f->ui()->Button1->click();
  QStringList loaded;
  for (int n = 1; n <= 64; ++n) loaded << Row(n);
  EXPECT_EQ(loaded, saved);
  EXPECT_EQ(Row(33), (QStringList{"33", "", "7", ""}));

  // A file without the section: free entries everywhere; the numbers stay.
  QFile other(dir.path() + "/other.INI");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("[elsewhere]\r\nkey1=12 34 56\r\n");
  other.close();
  chosen = other.fileName();
  f->Button1Click();
  for (int n = 1; n <= 64; ++n)
    EXPECT_EQ(Row(n), (QStringList{QString::number(n), "FF FF FF", "0", "0"})) << n;
  EXPECT_EQ(asked, 5);
  EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();

  // A file that cannot be written: the standard error box names it.
  QDir().mkpath(dir.path() + "/locked.INI");
  chosen = dir.path() + "/locked.txt";
  f->Button2Click();
  ASSERT_TRUE(WaitFor([&] { return !boxes.seen.isEmpty(); }));
  ASSERT_EQ(boxes.seen.size(), 1);
  EXPECT_TRUE(boxes.seen[0].endsWith(": Unable to write to " + dir.path() +
                                     "/locked.INI\nIt is a folder, not a regular file. The file "
                                     "is unchanged."))
      << boxes.seen[0].toStdString();
}

// A FIFO (or a link to one) chosen as a key file is refused with a message; nothing waits for a
// writer, and the table stays as it was.
TEST_F(WirelessWindow, AKeyFileThatIsNoRegularFileIsRefused) {
  CaptionedBoxes boxes;
  QTemporaryDir dir;
  const QString fifo = dir.path() + "/pipe.INI";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(fifo, dir.path() + "/link.INI"));
  FifoWatch watch(fifo.toStdString());
  QString chosen;
  f->OpenDialog1 = [&] { return chosen; };
  f->show();
  f->SetCell(3, 1, "12 34 56");
  for (const char* name : {"/pipe.ini", "/link.txt"}) {
    SCOPED_TRACE(name);
    boxes.seen.clear();
    chosen = dir.path() + name;
    f->ui()->Button1->click();
    ASSERT_TRUE(WaitFor([&] { return !boxes.seen.isEmpty(); }));
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].contains("Unable to read " + QFileInfo(chosen).path()))
        << boxes.seen[0].toStdString();
    EXPECT_TRUE(boxes.seen[0].endsWith("It is a FIFO, not a regular file."))
        << boxes.seen[0].toStdString();
    EXPECT_EQ(Row(3), (QStringList{"3", "12 34 56", "3", "1"}));
  }
  EXPECT_FALSE(watch.Opened()) << "the window opened the FIFO";
  f->close();
}

TEST_F(WirelessWindow, TheDeviceReadFillsTheTableFromTheModule) {
  const std::vector<KeyRow> table = SampleTable();
  auto sim = ModuleWithTable(table);
  for (int n = 1; n <= 64; ++n)
    for (int c = 1; c <= 3; ++c) f->SetCell(n, c, "");

  CaptionedBoxes boxes;
  bool disabledWhileReading = true;
  int filled = 0;
  QObject::connect(grid, &QTableWidget::itemChanged, f, [&] {
    if (!f->Reading()) return;
    ++filled;
    disabledWhileReading = disabledWhileReading && !f->ui()->Button4->isEnabled();
  });
  f->show();
  f->ui()->Button4->click();
  EXPECT_TRUE(f->ui()->Button4->isEnabled());
  EXPECT_TRUE(disabledWhileReading);
  EXPECT_EQ(filled, 3 * 64);
  EXPECT_EQ(f->KeyReadRow, 65);
  for (int n = 1; n <= 64; ++n) {
    const KeyRow& k = table[n - 1];
    EXPECT_EQ(Row(n), (QStringList{QString::number(n), k.code + " ", k.segment, k.count})) << n;
  }
  WaitMs(100);
  EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}

TEST_F(WirelessWindow, AReadThatCannotFinishSaysWhyAndEnablesButton4Again) {
  const std::vector<KeyRow> table = SampleTable();
  auto sim = ModuleWithTable(table);
  CaptionedBoxes boxes;
  for (int n = 1; n <= 64; ++n) f->SetCell(n, 2, "-");
  // The module goes silent after entry 11 has come.
  QObject::connect(grid, &QTableWidget::itemChanged, f, [&](QTableWidgetItem* item) {
    if (f->Reading() && item->row() == 11 && item->column() == 2) {
      std::string error;
      EXPECT_TRUE(sim->Command("unplug", &error)) << error;
    }
  });
  f->show();
  f->Button4Click();
  EXPECT_TRUE(f->ui()->Button4->isEnabled());
  EXPECT_EQ(boxes.seen, QStringList{"Info: The module did not answer for key entry 12; the read "
                                    "stopped after 11 entries."});
  EXPECT_EQ(f->Cell(11, 2), table[10].segment);
  EXPECT_EQ(f->Cell(12, 2), "-");

  // Without a connection nothing can be asked.
  boxes.seen.clear();
  w->Button2Click();
  f->Button4Click();
  EXPECT_TRUE(f->ui()->Button4->isEnabled());
  EXPECT_EQ(boxes.seen, QStringList{"Info: Key entry 1 could not be asked for (not sent: the port "
                                    "is closed); no entry was read."});
}

TEST_F(WirelessWindow, ClosingTheWindowStopsTheRead) {
  auto sim = ModuleWithTable(SampleTable());
  CaptionedBoxes boxes;
  for (int n = 1; n <= 64; ++n) f->SetCell(n, 2, "-");
  QObject::connect(grid, &QTableWidget::itemChanged, f, [&](QTableWidgetItem* item) {
    if (f->Reading() && item->row() == 5 && item->column() == 2) f->Button5Click();
  });
  QTimer::singleShot(0, f, [&] { f->ui()->Button4->click(); });
  QTimer::singleShot(20000, f, [&] { f->close(); });  // should the test fail, it still ends
  w->ShowModalDialog(f);
  EXPECT_FALSE(f->isVisible());
  EXPECT_FALSE(f->Reading());
  EXPECT_TRUE(f->ui()->Button4->isEnabled());
  EXPECT_EQ(f->KeyReadRow, 6);
  EXPECT_EQ(f->Cell(6, 2), "-");
  WaitMs(100);
  EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}

int main(int argc, char** argv) {
  RecorderApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
