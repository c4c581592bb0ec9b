// The work-mode configuration through the real window: the rules between the controls, the
// settings file that carries them from one run to the next, and Set and Read configuration
// against the simulated module on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>

#include "app/Application.h"
#include "app/Settings.h"
#include "config/SettingsConfig.h"
#include "tests/support/FileFaults.h"
#include "tests/support/Pty.h"
#include "tests/window/MainWindowFixture.h"

using namespace qv;
using namespace qvtest;

namespace {

// Every control the settings file keeps, as a name and what it shows.
QStringList Snapshot(TForm_main* w) {
  // One line per control the settings file keeps: combo boxes as index and text, buttons as
  // checked with " off" when disabled, each channel's road index and three boxes, and the 32 rows
  // of Form2's key table; two snapshots then show a value or an enabled state lost across a
  // restart.
  QStringList s;
  for (const char* name :
       {"ComboBoxTYPE", "ComboBox1", "ComboBox4", "ComboBox3", "ComboBox2", "ComboBox5"}) {
    auto* box = w->findChild<QComboBox*>(name);
    s << QStringLiteral("%1=%2:%3").arg(name).arg(box->currentIndex()).arg(box->currentText());
  }
  s << "Edit2=" + w->ui()->Edit2->text();
  for (const char* name : {"CheckBox3", "CheckBox1", "CheckBox4", "CheckBox6", "CheckBox10",
                           "CheckBox11", "RadioButton1", "RadioButton2"}) {
    auto* b = w->findChild<QAbstractButton*>(name);
    s << QStringLiteral("%1=%2%3").arg(name).arg(b->isChecked()).arg(b->isEnabled() ? "" : " off");
  }
  for (int n = 1; n <= 8; ++n) {
    auto* road = w->findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n));
    s << QStringLiteral("Road%1=%2").arg(n).arg(road->currentIndex());
    for (const char* prefix : {"CheckBoxPlayNoKey", "CheckBox_Stop", "OPEN_STOP"}) {
      auto* b = w->findChild<QCheckBox*>(QString(prefix) + QString::number(n));
      s << QStringLiteral("%1%2=%3%4")
               .arg(prefix)
               .arg(n)
               .arg(b->isChecked())
               .arg(b->isEnabled() ? "" : " off");
    }
  }
  for (int r = 1; r <= 32; ++r)
    s << QStringLiteral("key%1=%2|%3|%4")
             .arg(r)
             .arg(Form2->Cell(r, 0), Form2->Cell(r, 1), Form2->Cell(r, 2));
  return s;
}

class ConfigWindow : public MainWindow {
 protected:
  // A new run of the program: the window made afresh, the settings file as it is; port as
  // QV_REC_PORT gives it.
  void Restart(const QString& port = QString()) {
    delete Form_main;
    Form_main = new TForm_main;
    // Set before FormActivate so that the load already sees the port given for this run; this
    // Restart hides the fixture's, which takes a language instead.
    Form_main->portOverride = port;
    Form2 = new TForm2(Form_main->Link(), Form_main);
    Form3 = new TForm3(Form_main->Link(), Form_main);
    w = Form_main;
    ui = w->ui();
    w->FormActivate();
  }
  // The client width plus 8, the measure the tests compare with kWidthUnified and kWidthFull.
  int OuterWidth() const { return w->width() + 8; }
  // Empty when the file cannot be opened, so a contains check then fails instead of the test
  // stopping.
  QString SettingsText() const {
    QFile f("../VO_vaviz.INI");
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
  }
  // The ASSERT returns from this helper only; the calling test goes on with whatever file is
  // there.
  void WriteSettings(const QByteArray& bytes) {
    QFile f("../VO_vaviz.INI");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Null when no child has that name.
  QCheckBox* Box(const QString& name) const { return w->findChild<QCheckBox*>(name); }
};

}  // namespace

// No settings file exists here, since SetUp removed it, so every control shows its first-start
// default.
TEST_F(ConfigWindow, FirstStartWithoutASettingsFileShowsTheDefaults) {
  EXPECT_EQ(ui->ComboBoxTYPE->currentText(), "KXA100");
  EXPECT_EQ(ui->ComboBox1->currentText(), "COM1");
  EXPECT_EQ(ui->Edit2->text(), "1");
  EXPECT_EQ(ui->ComboBox4->currentText(), "9600 BPS");
  EXPECT_EQ(ui->ComboBox3->currentText(), "1");
  EXPECT_EQ(ui->ComboBox2->currentText(), "CLOSE 1 (H->L)");
  EXPECT_EQ(ui->ComboBox5->currentText(), "standard");
  EXPECT_TRUE(ui->CheckBox4->isChecked());
  EXPECT_FALSE(ui->CheckBox6->isChecked());  // checked in the design, off by default
  EXPECT_TRUE(ui->RadioButton1->isChecked());
  EXPECT_FALSE(ui->RadioButton2->isChecked());
  // With RadioButton1 checked the window takes the unified width.
  EXPECT_EQ(OuterWidth(), TForm_main::kWidthUnified);
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(w->findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n))->currentText(),
              "CLOSE 1 (H->L)");
    EXPECT_TRUE(Box(QStringLiteral("CheckBoxPlayNoKey%1").arg(n))->isChecked());
    // Checked by its key, but disabled: the rule of its no-sampling box ran first.
    EXPECT_TRUE(Box(QStringLiteral("CheckBox_Stop%1").arg(n))->isChecked());
    EXPECT_FALSE(Box(QStringLiteral("CheckBox_Stop%1").arg(n))->isEnabled());
    EXPECT_FALSE(Box(QStringLiteral("OPEN_STOP%1").arg(n))->isChecked());
  }
  // Default key table: position 0, key value equal to the row number, trigger mark 否.
  for (int r = 1; r <= 32; ++r) {
    EXPECT_EQ(Form2->Cell(r, 0), "0");
    EXPECT_EQ(Form2->Cell(r, 1), QString::number(r));
    EXPECT_EQ(Form2->Cell(r, 2), "否");
  }
  EXPECT_EQ(Status(), "Not connect");
}

TEST_F(ConfigWindow, ControlRules) {
  struct Rule {
    const char* box;
    const char* other;
  };
  // Checking the first unchecks and disables the second; unchecking enables it, unchanged.
  std::vector<Rule> rules = {{"CheckBox1", "CheckBox4"}};
  // The channel rules pair each CheckBoxPlayNoKey with the CheckBox_Stop of the same channel.
  std::vector<std::string> names;
  for (int n = 1; n <= 8; ++n) {
    names.push_back("CheckBoxPlayNoKey" + std::to_string(n));
    names.push_back("CheckBox_Stop" + std::to_string(n));
  }
  // Pointers are taken only once names is complete: a push_back that grows the vector moves its
  // strings, and c_str pointers taken before could dangle.
  for (size_t i = 0; i < names.size(); i += 2)
    rules.push_back({names[i].c_str(), names[i + 1].c_str()});
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.box);
    QCheckBox* box = Box(r.box);
    QCheckBox* other = Box(r.other);
    // Unchecked first so every rule starts from an enabled second box, whatever the defaults left;
    // each CheckBox_Stop starts disabled.
    box->setChecked(false);
    EXPECT_TRUE(other->isEnabled());
    other->setChecked(true);
    box->setChecked(true);  // from code: the rule runs all the same
    EXPECT_FALSE(other->isChecked());
    EXPECT_FALSE(other->isEnabled());
    box->setChecked(false);
    EXPECT_TRUE(other->isEnabled());
    EXPECT_FALSE(other->isChecked());
    // Set to what it already is: no rule.
    other->setChecked(true);
    box->setChecked(false);
    EXPECT_TRUE(other->isChecked());
  }
  // The radio buttons switch the window between the full and the unified width, both ways.
  ui->RadioButton2->setChecked(true);
  EXPECT_EQ(OuterWidth(), TForm_main::kWidthFull);
  ui->RadioButton1->setChecked(true);
  EXPECT_EQ(OuterWidth(), TForm_main::kWidthUnified);
}

TEST_F(ConfigWindow, SaveAndLoadRestoreEveryControl) {
  MessageBoxCloser boxes;
  QStringList opened;
  QTimer closer;
  // A second closer, for modal windows other than message boxes: it records their object names and
  // closes them, so a window opened during the load cannot block the test.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* m = QApplication::activeModalWidget(); m && !qobject_cast<QMessageBox*>(m)) {
      opened << m->objectName();
      m->close();
    }
  });
  closer.start(20);

  // Each control is moved away from its default, so a value the save or the load drops shows in
  // the snapshot.
  ui->ComboBoxTYPE->setCurrentIndex(5);
  ui->ComboBox1->setEditText("COM3(used)");
  ui->Edit2->setText("12 34");
  ui->ComboBox4->setCurrentIndex(6);
  ui->ComboBox3->setCurrentIndex(19);
  ui->CheckBox3->setChecked(true);
  ui->ComboBox2->setCurrentIndex(13);
  ui->CheckBox1->setChecked(true);
  ui->ComboBox5->setCurrentIndex(3);
  ui->CheckBox6->setChecked(true);
  ui->CheckBox10->setChecked(true);
  ui->CheckBox11->setChecked(true);
  ui->RadioButton2->setChecked(true);
  for (int n = 1; n <= 8; ++n) {
    w->findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n))->setCurrentIndex(n - 1);
    // Channels 7 and 8 keep their priority boxes disabled until their no-sampling box changes.
    Box(QStringLiteral("CheckBoxPlayNoKey%1").arg(n))->setChecked(n % 2 || n >= 7);
    // Channels 3 and 6 keep their priority box as it is; the others are unchecked.
    if (n % 3) Box(QStringLiteral("CheckBox_Stop%1").arg(n))->setChecked(false);
    Box(QStringLiteral("OPEN_STOP%1").arg(n))->setChecked(n > 4);
  }
  // Every cell of the key table changed: positions in reverse, values three times the row, 是 on
  // every fourth row.
  for (int r = 1; r <= 32; ++r) {
    Form2->SetCell(r, 0, QString::number(33 - r));
    Form2->SetCell(r, 1, QString::number(r * 3));
    Form2->SetCell(r, 2, r % 4 ? "否" : "是");
  }
  // Whatever the changes above opened is forgotten, so only what the save and the restart open is
  // counted.
  opened.clear();
  const QStringList before = Snapshot(w);
  QString error;
  ASSERT_TRUE(w->SaveSettingsFile(&error)) << error.toStdString();
  Restart();
  const QStringList after = Snapshot(w);
  // Sizes first, then one comparison per line, so a failure names the single control that changed.
  ASSERT_EQ(after.size(), before.size());
  for (int i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
  // The stored "wireless" opened the key window during the load, as checking the box does.
  EXPECT_EQ(opened, QStringList{"Form3"});
  EXPECT_EQ(OuterWidth(), TForm_main::kWidthFull);
  EXPECT_TRUE(boxes.texts.isEmpty());
}

// What Set reads from the controls, as text, for comparing two accounts of it.
QStringList Described(const ConfigControls& c) {
  // Fixed fields first, then five per channel, so two lists match index for index and a failure
  // points at one field.
  QStringList d = {c.baudText,
                   c.idText,
                   QString::number(c.parityIndex),
                   QString::number(c.modbus),
                   QString::number(c.powerIndex),
                   QString::number(c.openStopAll),
                   QString::number(c.unified),
                   QString::number(c.triggerIndex),
                   c.triggerText,
                   QString::number(c.noSampleWhilePlaying),
                   QString::number(c.priority),
                   QString::number(c.wireless),
                   QString::number(c.trSampling),
                   c.model,
                   c.paramText,
                   QString::number(c.deviceVersion)};
  for (int n = 0; n < 8; ++n)
    d << QString::number(c.roadIndex[n]) << c.roadText[n] << QString::number(c.playNoKey[n])
      << QString::number(c.stop[n]) << QString::number(c.openStop[n]);
  return d;
}

TEST_F(ConfigWindow, TheCommandLineReadsASettingsFileAsTheWindowDoes) {
  ui->ComboBoxTYPE->setCurrentIndex(3);
  ui->Edit2->setText("AA 55");
  ui->ComboBox4->setCurrentIndex(4);
  ui->ComboBox3->setCurrentIndex(20);  // the empty item
  ui->ComboBox2->setCurrentIndex(15);
  ui->ComboBox5->setCurrentIndex(1);
  ui->CheckBox1->setChecked(true);
  ui->CheckBox11->setChecked(true);
  ui->RadioButton2->setChecked(true);
  ui->ComboBoxRoad1->setCurrentIndex(7);
  ui->CheckBoxPlayNoKey4->setChecked(false);
  ui->CheckBox_Stop4->setChecked(true);
  ui->OPEN_STOP6->setChecked(true);
  QString error;
  ASSERT_TRUE(w->SaveSettingsFile(&error));
  Restart();
  // The same file read by the command-line path, without the window: the settings values turned
  // into the controls that Set reads.
  const ConfigControls fromFile = ControlsFromSettings(SettingsValues("../VO_vaviz.INI", {}), 0);
  EXPECT_EQ(Described(fromFile), Described(w->ReadConfigControls()));
  // And with nothing stored, the defaults of the first start.
  QFile::remove("../VO_vaviz.INI");
  Restart();
  EXPECT_EQ(Described(ControlsFromSettings(SettingsValues(QString(), {}), 0)),
            Described(w->ReadConfigControls()));
}

// A fresh save with no file before it, since SetUp removed it, gives the keys in the tool's own
// order.
TEST_F(ConfigWindow, AFileTheToolCreatesHoldsTheKeysInSaveOrder) {
  QString error;
  ASSERT_TRUE(w->SaveSettingsFile(&error));
  QStringList keys;
  // Lines split on CRLF or LF with empty ones dropped; each key is the text before its first
  // equals sign.
  const QStringList lines = SettingsText().split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines[0], "[zenvo_vaviz]");
  for (int i = 1; i < lines.size(); ++i) keys << lines[i].section('=', 0, 0);
  // Expected order: fifteen single keys, each per-channel kind for channels 1 to 8, three keys per
  // key-table row, then LANGUAGE, 144 keys in all.
  QStringList want = {"E2",        "TYPE",     "COM",  "BPS",           "ID",
                      "MODBUS",    "XH",       "CY",   "POWER",         "QX",
                      "CLOSEKEEP", "wireless", "TR_D", "Key_Ctrl_Same", "NOT_Key_Ctrl_Same"};
  for (const char* k : {"BoxRoad", "NoKey", "Stop", "OPEN_STOP"})
    for (int n = 1; n <= 8; ++n) want << QString(k) + QString::number(n);
  for (int n = 1; n <= 32; ++n)
    want << "keyposition" + QString::number(n) << "keyvalue" + QString::number(n)
         << "trigger" + QString::number(n);
  want << "LANGUAGE";  // the window's own, after the others
  EXPECT_EQ(keys, want);
  // Defaults as written: E2 carries Edit2's 1 and trigger5 the default mark.
  EXPECT_TRUE(lines.contains("E2=1"));
  EXPECT_TRUE(lines.contains("QX=1"));
  EXPECT_TRUE(lines.contains("trigger5=否"));
}

TEST_F(ConfigWindow, BothRadioKeysOffAndListsWithoutASelection) {
  // Keys out of the save order and values that select nothing: -1 for several lists, POWER=9,
  // BoxRoad2=-1, and QX and CY in hexadecimal forms.
  WriteSettings(
      "[zenvo_vaviz]\r\nKey_Ctrl_Same=0\r\nNOT_Key_Ctrl_Same=0\r\nTYPE=-1\r\nBPS=-1\r\nID=-1\r\n"
      "XH=-1\r\nPOWER=9\r\nBoxRoad2=-1\r\nQX=0x0\r\nCY=$1\r\n");
  Restart();
  EXPECT_FALSE(ui->RadioButton1->isChecked());
  EXPECT_FALSE(ui->RadioButton2->isChecked());
  EXPECT_EQ(OuterWidth(), TForm_main::kWidthFull);
  // Lists the language step does not refill keep their designed text at the first load.
  EXPECT_EQ(ui->ComboBoxTYPE->currentIndex(), -1);
  EXPECT_EQ(ui->ComboBoxTYPE->currentText(), "RS10型");
  EXPECT_EQ(ui->ComboBox4->currentText(), "9600 BPS");
  EXPECT_EQ(ui->ComboBox3->currentText(), "1");
  EXPECT_EQ(ui->ComboBox2->currentIndex(), -1);
  EXPECT_EQ(ui->ComboBox5->currentIndex(), -1);
  EXPECT_EQ(ui->ComboBoxRoad2->currentIndex(), -1);
  EXPECT_TRUE(ui->CheckBox1->isChecked());  // "$1", hexadecimal
  EXPECT_FALSE(ui->CheckBox4->isChecked());
  // Once an item was chosen, "-1" clears the choice and the text.
  ui->ComboBoxTYPE->setCurrentIndex(2);
  // Loading again in the same run, with no restart, applies TYPE=-1 to a list that now has a
  // choice.
  w->LoadSettingsFile();
  EXPECT_EQ(ui->ComboBoxTYPE->currentIndex(), -1);
  EXPECT_EQ(ui->ComboBoxTYPE->currentText(), "");
}

TEST_F(ConfigWindow, AFileWrittenOnAChineseWindowsSystemLoadsAndStaysInItsCodePage) {
  // "否" and "是" as the system's code page wrote them.
  const QByteArray gbk =
      "[zenvo_vaviz]\r\nTYPE=2\r\ntrigger1=\xCA\xC7\r\ntrigger2=\xB7\xF1\r\nkeyvalue1=7\r\n";
  WriteSettings(gbk);
  Restart();
  EXPECT_EQ(ui->ComboBoxTYPE->currentText(), "KXB500");
  EXPECT_EQ(Form2->Cell(1, 2), "是");
  EXPECT_EQ(Form2->Cell(2, 2), "否");
  EXPECT_EQ(Form2->Cell(1, 1), "7");
  // The controls as loaded, to compare after the file is saved and loaded once more.
  const QStringList loaded = Snapshot(w);
  QString error;
  ASSERT_TRUE(w->SaveSettingsFile(&error)) << error.toStdString();
  // Written back in GBK, so that a program reading it in that code page keeps the trigger
  // marks; and it loads again unchanged.
  QFile f("../VO_vaviz.INI");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // The file's own lines before keyvalue1 come back first, byte for byte, so keys already in a
  // file keep their place and their bytes.
  EXPECT_TRUE(bytes.startsWith(gbk.left(gbk.indexOf("keyvalue1")))) << bytes.left(80).toStdString();
  // trigger3, absent from the file, is written with the same bytes as the mark of trigger2.
  EXPECT_TRUE(bytes.contains("\r\ntrigger3=\xB7\xF1\r\n"));
  EXPECT_FALSE(bytes.contains("\xE6\x98\xAF"));  // "是" in UTF-8
  Restart();
  EXPECT_EQ(Snapshot(w), loaded);
}

TEST_F(ConfigWindow, ARefusedSaveKeepsTheWindowOpenOnceThenLetsItClose) {
  MessageBoxCloser boxes;
  QDir().mkpath("../VO_vaviz.INI");  // a folder where the file should be: no one can write it
  // Deleted on close, so guard turning null shows that a close went through.
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  QPointer<TForm_main> guard(w);
  // First close: the save fails, the message is shown and the window stays.
  w->close();
  ASSERT_FALSE(guard.isNull());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(boxes.texts, QStringList{"Unable to write to ../VO_vaviz.INI\nIt is a folder, not a "
                                     "regular file. The file is unchanged."});
  // Second close: the window goes, with no second message.
  w->close();
  EXPECT_TRUE(WaitFor([&] { return guard.isNull(); }));
  // The window deleted itself; TearDown must not delete it again.
  Form_main = nullptr;
  EXPECT_EQ(boxes.texts.size(), 1);
  // QFile::remove in the next SetUp does not remove a folder, so it goes here.
  QDir().rmdir("../VO_vaviz.INI");
}

TEST_F(ConfigWindow, AfterARefusedSaveALaterCloseThatCanWriteSaves) {
  MessageBoxCloser boxes;
  QDir().mkpath("../VO_vaviz.INI");
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  QPointer<TForm_main> guard(w);
  w->close();
  ASSERT_FALSE(guard.isNull());
  ASSERT_EQ(boxes.texts.size(), 1);
  // The user makes room and changes a choice; the next close saves it, and closes.
  QDir().rmdir("../VO_vaviz.INI");
  ui->Edit2->setText("42");
  w->close();
  EXPECT_TRUE(WaitFor([&] { return guard.isNull(); }));
  Form_main = nullptr;
  EXPECT_EQ(boxes.texts.size(), 1);
  EXPECT_TRUE(SettingsText().contains("\r\nE2=42\r\n")) << SettingsText().toStdString();
}

// The close writes the file once, not once per key.
TEST_F(ConfigWindow, ASaveWritesTheFileOnce) {
  QString error;
  // The file exists before counting starts, so the count covers only the close.
  ASSERT_TRUE(w->SaveSettingsFile(&error)) << error.toStdString();
  qvtest::FileWrites writes(QDir("..").absolutePath().toStdString(), "VO_vaviz.INI");
  ASSERT_TRUE(writes.Valid());
  ui->Edit2->setText("7");
  // FormClose returns true: the close goes ahead after its save.
  EXPECT_TRUE(w->FormClose());
  EXPECT_EQ(writes.Count(), 1);
  EXPECT_TRUE(SettingsText().contains("\r\nE2=7\r\n"));
}

// QV_REC_PORT points one run at a port; the stored port stays unless the user changes the box.
TEST_F(ConfigWindow, APortGivenAtStartUpIsSavedOnlyWhenTheUserChangesIt) {
  WriteSettings("[zenvo_vaviz]\r\nCOM=ttyS7\r\n");
  // The override shows in the box, yet the save keeps the stored ttyS7.
  Restart("/dev/pts/77");
  EXPECT_EQ(ui->ComboBox1->currentText(), "/dev/pts/77");
  QString error;
  ASSERT_TRUE(w->SaveSettingsFile(&error)) << error.toStdString();
  EXPECT_TRUE(SettingsText().contains("\r\nCOM=ttyS7\r\n")) << SettingsText().toStdString();

  Restart("/dev/pts/77");
  QLineEdit* edit = ui->ComboBox1->lineEdit();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  // Typed as key events into the line edit, a change the user makes rather than one set from code;
  // selectAll makes the typing replace the text.
  for (const QChar c : QStringLiteral("ttyUSB3")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
  EXPECT_EQ(ui->ComboBox1->currentText(), "ttyUSB3");
  ASSERT_TRUE(w->SaveSettingsFile(&error)) << error.toStdString();
  EXPECT_TRUE(SettingsText().contains("\r\nCOM=ttyUSB3\r\n")) << SettingsText().toStdString();
  // Without an override, the next run shows the port the user typed.
  Restart();
  EXPECT_EQ(ui->ComboBox1->currentText(), "ttyUSB3");
}

TEST_F(ConfigWindow, SetAndReadBackAgainstTheModule) {
  MessageBoxCloser boxes;
  auto sim = StartSim();
  // The per-channel example: 115200 BPS, ID 3, Even, Lowpower2, MODBUS, KXB500 at 0x18.
  ui->ComboBoxTYPE->setCurrentIndex(2);
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  ui->RadioButton2->setChecked(true);
  ui->ComboBox4->setCurrentIndex(6);
  ui->ComboBox3->setCurrentIndex(2);
  ui->ComboBox6->setCurrentIndex(2);
  ui->ComboBox5->setCurrentIndex(2);
  ui->CheckBox4->setChecked(false);
  ui->CheckBox6->setChecked(true);
  ui->CheckBox3->setChecked(true);
  const int roads[8] = {6, 2, 0, 0, 0, 0, 0, 5};
  for (int n = 1; n <= 8; ++n) {
    w->findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n))
        ->setCurrentIndex(roads[n - 1]);
    Box(QStringLiteral("CheckBoxPlayNoKey%1").arg(n))->setChecked(n == 1 || n == 3);
    Box(QStringLiteral("CheckBox_Stop%1").arg(n))->setChecked(n == 2);
    Box(QStringLiteral("OPEN_STOP%1").arg(n))->setChecked(n == 1 || n == 8);
  }
  ui->Button6->click();
  EXPECT_EQ(boxes.texts, QStringList{"Complete"});
  const Bytes record = {0x69, 0xFA, 0x83, 0xFF, 0x05, 0x95, 0x81, 0x02,
                        0x05, 0xC9, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes sector = sim->ReadFlash(0, 4096);
  // Three copies of the 16-byte record at 0, 16 and 32, and the rest of the sector erased.
  for (int copy = 0; copy < 3; ++copy)
    EXPECT_EQ(Bytes(sector.begin() + 16 * copy, sector.begin() + 16 * copy + 16), record);
  for (size_t a = 48; a < sector.size(); ++a) ASSERT_EQ(sector[a], 0xFF) << a;

  // Read configuration brings the record back into the controls.
  ui->ComboBox4->setCurrentIndex(0);
  ui->ComboBox3->setCurrentIndex(0);
  ui->ComboBox2->setCurrentIndex(4);
  ui->ComboBox5->setCurrentIndex(0);
  ui->CheckBox1->setChecked(false);
  ui->CheckBox4->setChecked(true);
  ui->Button8->click();
  // The read is done when the baud box shows the record's value.
  ASSERT_TRUE(WaitFor([&] { return ui->ComboBox4->currentText() == "115200 BPS"; }));
  EXPECT_EQ(ui->ComboBox3->currentText(), "3");
  EXPECT_EQ(ui->ComboBox2->currentIndex(), -1);  // a per-channel record has no unified mode
  EXPECT_TRUE(ui->CheckBox1->isChecked());
  EXPECT_FALSE(ui->CheckBox4->isChecked());  // the rule of the no-sampling box ran
  EXPECT_EQ(ui->ComboBox5->currentIndex(), 2);
}

// Set with the ID list on its empty item is refused before anything reaches the module.
TEST_F(ConfigWindow, SetRefusesWhatTheModuleCannotTakeAndSaysWhenNothingWasWritten) {
  MessageBoxCloser boxes;
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  ui->ComboBox3->setCurrentIndex(20);  // the empty item
  ui->Button6->click();
  ASSERT_EQ(boxes.texts.size(), 1);
  EXPECT_TRUE(boxes.texts[0].contains("device ID")) << boxes.texts[0].toStdString();
  // Time for anything sent to reach the module before its log is checked.
  WaitMs(100);
  for (const std::string& l : sim->LogLines()) EXPECT_NE(l, "rx write-start");

  ui->ComboBox3->setCurrentIndex(0);
  // After Button2Click, Set with a valid ID still writes nothing, and its message must say so; the
  // list is cleared so only that message counts.
  w->Button2Click();
  boxes.texts.clear();
  w->Button6Click();
  ASSERT_EQ(boxes.texts.size(), 1);
  EXPECT_TRUE(boxes.texts[0].startsWith("The configuration was not written"))
      << boxes.texts[0].toStdString();
}

TEST_F(ConfigWindow, SetSaysCompleteOnlyWhenTheModuleHoldsIt) {
  MessageBoxCloser boxes;
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  std::string error;
  // Pulled out: it answered the handshake, then nothing more.
  ASSERT_TRUE(sim->Command("unplug", &error));
  ui->Button6->click();
  ASSERT_EQ(boxes.texts.size(), 1);
  // The message names each step that failed, the erase and the read-back, and asks for Set again.
  EXPECT_EQ(boxes.texts[0].toStdString(),
            "The configuration is not confirmed: the module did not confirm the erase of the "
            "configuration sector; the module did not answer the read of 0x000000. The module "
            "may hold a part of it only: Set again.");
  EXPECT_TRUE(ui->Memo->toPlainText().contains("Set not confirmed: the module did not confirm"))
      << ui->Memo->toPlainText().toStdString();
  // The buttons Set held back are back.
  EXPECT_TRUE(OperationsEnabled());

  // Plugged in again: the same Set is complete, and reads back what it wrote.
  ASSERT_TRUE(sim->Command("plug", &error));
  boxes.texts.clear();
  ui->Button6->click();
  EXPECT_EQ(boxes.texts, QStringList{"Complete"});
  // Complete came with a read of address 0 in the log, and the first record is no longer erased.
  EXPECT_TRUE(sim->WaitForLog("rx read 000000", 1000));
  EXPECT_NE(sim->ReadFlash(0, 16), Bytes(16, 0xFF));
}

TEST_F(ConfigWindow, ReadSetSaysWhenNoAnswerCameAndStillTakesALateOne) {
  auto pty = std::make_unique<qvtest::Pty>();
  ConnectTo(pty->slave);
  // The pty plays the module with nothing but the handshake reply, model code 0x18, so the window
  // connects.
  pty->Send(BuildHandshakeReply(0x18));
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  // 4800 BPS in the box, to see whether a reply changes it.
  ui->ComboBox4->setCurrentIndex(0);
  ui->Button8->click();
  const QString said = "Read Set: the module did not answer within 1 s";
  ASSERT_TRUE(WaitFor([&] { return ui->Memo->toPlainText().contains(said); }, 3000));
  // No reply yet, so the box keeps its value.
  EXPECT_EQ(ui->ComboBox4->currentText(), "4800 BPS");
  // The reply after all: the controls take it.
  const uint8_t five[5] = {0xFA, 0x03, 0x02, 0xFC, 0x1E};
  // A reply to the read at address 1, sent only after the 1 s limit has passed.
  pty->Send(BuildMemoryReadReply(0x000001, five));
  ASSERT_TRUE(WaitFor([&] { return ui->ComboBox4->currentText() == "115200 BPS"; }));
  EXPECT_EQ(ui->ComboBox3->currentText(), "3");
  // A reply in time leaves the log alone.
  ui->Memo->clear();
  // A reply right after the request, then a wait longer than the 1 s limit: nothing may appear in
  // the log.
  ui->Button8->click();
  pty->Send(BuildMemoryReadReply(0x000001, five));
  WaitMs(1500);
  EXPECT_EQ(ui->Memo->toPlainText(), "");
}

TEST_F(ConfigWindow, AnErrorInAHandlerGoesToTheErrorBoxAndTheProgramGoesOn) {
  MessageBoxCloser boxes;
  // StrToInt on text that is not an integer, run from the event loop as a handler would run it.
  QTimer::singleShot(0, w, [] { StrToInt("x1"); });
  // The result is not asserted; the comparison below reports when no box came.
  WaitFor([&] { return !boxes.texts.isEmpty(); });
  EXPECT_EQ(boxes.texts, QStringList{"'x1' is not a valid integer value"});
  // The poll timer still runs after the error.
  EXPECT_TRUE(w->Timer1.isActive());
}

int main(int argc, char** argv) {
  // RecorderApplication, not the plain QApplication of the batch tests: the error-box test runs
  // under it.
  RecorderApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
