// The window's language choice through the real window, headless: English as before by default,
// Chinese at once without losing a selection or the status, kept in the settings file, and a
// language given for one run that the file does not keep.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/LanguageTables.h"
#include "link/Frames.h"
#include "tests/window/MainWindowFixture.h"

using namespace qv;
using namespace qvtest;

namespace {

class LanguageWindow : public MainWindow {
 protected:
  void TearDown() override {
    MainWindow::TearDown();
    SetLanguageIndex(kEnglish);
  }

  // What the language changes, and what it must not: every caption, list and status.
  QStringList Shown() const {
    QStringList s = {w->windowTitle()};
    for (QWidget* c : w->findChildren<QWidget*>()) {
      if (c->objectName().isEmpty()) continue;
      QString text = c->objectName() + "=";
      if (auto* g = qobject_cast<QGroupBox*>(c)) text += g->title();
      if (auto* b = qobject_cast<QAbstractButton*>(c)) text += b->text();
      if (auto* l = qobject_cast<QLabel*>(c)) text += l->text();
      if (auto* box = qobject_cast<QComboBox*>(c)) {
        for (int i = 0; i < box->count(); ++i) text += box->itemText(i) + "|";
        text += QStringLiteral("#%1#%2").arg(box->currentIndex()).arg(box->currentText());
      }
      s << text;
    }
    return s;
  }
  // The user picks a language in the window.
  void Choose(int language) {
    ui->ComboBoxLang->setCurrentIndex(language);
    emit ui->ComboBoxLang->activated(language);
  }
  QString Stored() const {
    QFile f("../VO_vaviz.INI");
    if (!f.open(QIODevice::ReadOnly)) return "(no file)";
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("LANGUAGE=")) return QString::fromUtf8(line.mid(9)).trimmed();
    return "(no key)";
  }
  void Store(const QByteArray& text) {
    QFile f("../VO_vaviz.INI");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Set reads back what it wrote: once it is done, the module holds it.
  void SetAndSettle() { ASSERT_EQ(w->Button6Click(), SetResult::Outcome::Done); }
  void Save() {
    QString error;
    ASSERT_TRUE(w->SaveSettingsFile(&error)) << error.toStdString();
  }
};

TEST_F(LanguageWindow, EnglishByDefaultAsBefore) {
  EXPECT_EQ(LanguageIndex(), kEnglish);
  EXPECT_EQ(ui->ComboBoxLang->currentText(), "English");
  EXPECT_EQ(w->windowTitle(), "Quorvel recording softwareVer 6.2");
  EXPECT_EQ(ui->Button1->text(), "Connect");
  EXPECT_EQ(ui->GroupBox13->title(), "D8/D9");
  EXPECT_EQ(Status(), "Not connect");
  EXPECT_EQ(ui->ComboBox2->currentText(), "CLOSE 1 (H->L)");
  EXPECT_EQ(ui->ComboBoxRoad8->itemText(7), "custom2");
  // A file from before the choice existed, and values it never takes, give English too.
  for (const QByteArray& value : {QByteArray(), QByteArray("LANGUAGE=2\n"),
                                  QByteArray("LANGUAGE=zh\n"), QByteArray("LANGUAGE=\n")}) {
    SCOPED_TRACE(value.toStdString());
    Store("[zenvo_vaviz]\nXH=4\n" + value);
    Restart();
    EXPECT_EQ(LanguageIndex(), kEnglish);
    EXPECT_EQ(ui->Button1->text(), "Connect");
    EXPECT_EQ(ui->ComboBox2->currentText(), "Change(H<->L)");
  }
}

TEST_F(LanguageWindow, ChineseAtOnceKeepingSelectionsTypedTextsAndTheStatus) {
  MessageBoxCloser boxes;
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  ui->ComboBox2->setCurrentIndex(13);
  ui->ComboBox5->setCurrentIndex(2);
  ui->ComboBoxRoad1->setCurrentIndex(7);
  ui->ComboBoxRoad3->setCurrentIndex(-1);
  ui->ComboBoxRoad3->setEditText("typed");
  const QStringList english = Shown();

  Choose(kChinese);
  EXPECT_EQ(LanguageIndex(), kChinese);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Quorvel电子录音软件Ver 6.2"));
  EXPECT_EQ(ui->Button1->text(), "连接设备");
  EXPECT_EQ(ui->Label20->text(), "设备型号:");
  EXPECT_EQ(ui->GroupBox13->title(), "第8/9路");
  EXPECT_EQ(ui->CheckBox_Stop4->text(), "抢先");
  EXPECT_EQ(Status(), "已连接");
  EXPECT_EQ(ui->ComboBox2->currentIndex(), 13);
  EXPECT_EQ(ui->ComboBox2->currentText(), "双路对射_L");
  EXPECT_EQ(ui->ComboBox5->currentText(), "节能2");
  EXPECT_EQ(ui->ComboBoxRoad1->currentText(), "专用功能2");
  EXPECT_EQ(ui->ComboBoxRoad3->currentIndex(), -1);
  EXPECT_EQ(ui->ComboBoxRoad3->currentText(), "typed");
  EXPECT_EQ(ui->ComboBoxRoad2->itemText(0), "闭合播一次(H->L)");
  // Captions without a row, and the keypad window, keep their texts.
  EXPECT_EQ(ui->CheckBox3->text(), "MODBUS RTU");
  EXPECT_EQ(Form2->windowTitle(), "键盘位置重定义");

  // The status texts of the link follow the language from now on.
  w->Button2Click();
  EXPECT_EQ(Status(), "未连接");
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "已连接"; }));

  Choose(kEnglish);
  EXPECT_EQ(Shown(), english);
  EXPECT_TRUE(boxes.texts.isEmpty());
}

// Set recognises its special modes by the list texts; in Chinese it must send the same bytes.
TEST_F(LanguageWindow, SetWritesTheSameConfigurationInBothLanguages) {
  MessageBoxCloser boxes;
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  ui->Edit2->setText("12 34 56 78");
  const struct {
    const char* what;
    bool unified;
    int trigger;
    int road1;
  } cases[] = {
      {"custom4", true, 15, 0},
      {"Key Board3", true, 11, 0},
      {"custom2", false, 0, 7},
  };
  // Without a special mode, to tell that each case writes something of its own.
  ui->ComboBox2->setCurrentIndex(0);
  SetAndSettle();
  const Bytes plain = sim->ReadFlash(0, 4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes written[2];
    for (const int language : {int(kEnglish), int(kChinese)}) {
      Choose(language);
      (c.unified ? ui->RadioButton1 : ui->RadioButton2)->setChecked(true);
      ui->ComboBox2->setCurrentIndex(c.trigger);
      ui->ComboBoxRoad1->setCurrentIndex(c.road1);
      SetAndSettle();
      ASSERT_EQ(boxes.texts.last(), Text(msgSetDone, language));
      written[language] = sim->ReadFlash(0, 4096);
    }
    for (size_t a = 0; a < 4096; ++a)
      ASSERT_EQ(int(written[kChinese][a]), int(written[kEnglish][a])) << "at " << a;
    EXPECT_NE(written[kEnglish], plain);
  }
}

TEST_F(LanguageWindow, TheChoiceIsKeptAcrossARestart) {
  Choose(kChinese);
  Save();
  EXPECT_EQ(Stored(), "0");
  Restart();
  EXPECT_EQ(ui->ComboBoxLang->currentText(), "中文");
  EXPECT_EQ(ui->Button1->text(), "连接设备");
  EXPECT_EQ(Status(), "未连接");
  // The lists are in Chinese before the settings select their items.
  EXPECT_EQ(ui->ComboBox2->currentText(), "闭合播一次(H->L)");
  EXPECT_EQ(ui->ComboBox5->currentText(), "正常模式");

  Choose(kEnglish);
  Save();
  EXPECT_EQ(Stored(), "1");
  Restart();
  EXPECT_EQ(ui->Button1->text(), "Connect");
}

TEST_F(LanguageWindow, ALanguageForOneRunIsNotKept) {
  const struct {
    QByteArray file;  // before the run
    int run;
    QString kept;  // after the run has saved
  } cases[] = {
      {"", kChinese, "1"},
      {"[zenvo_vaviz]\nLANGUAGE=0\n", kEnglish, "0"},
      {"[zenvo_vaviz]\nLANGUAGE=1\n", kChinese, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    QFile::remove("../VO_vaviz.INI");
    if (!c.file.isEmpty()) Store(c.file);
    Restart(c.run);
    EXPECT_EQ(LanguageIndex(), c.run);
    EXPECT_EQ(ui->ComboBoxLang->currentIndex(), c.run);
    EXPECT_EQ(ui->Button1->text(), Text(msgConnect, c.run));
    Save();
    EXPECT_EQ(Stored(), c.kept);
    Restart();
    EXPECT_EQ(LanguageIndex(), c.kept.toInt());
  }
  // A choice made in the window during such a run is kept.
  Restart(kEnglish);
  Choose(kChinese);
  Save();
  EXPECT_EQ(Stored(), "0");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
