// The real main window, headless, against the simulated module (and a bare pseudo-terminal where
// a test must put exact bytes on the line): connect, release, the poll and its replies.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/LanguageTables.h"
#include "app/Recorder.h"
#include "config/Unit2.h"
#include "config/Unit3.h"
#include "link/Frames.h"
#include "link/LineSpeed.h"
#include "link/RxRing.h"
#include "link/Sub_uart.h"
#include "link/Waits.h"
#include "sim/SimServer.h"
#include "tests/support/Pty.h"
#include "tests/window/MainWindowFixture.h"
#include "ui_Recorder.h"

using namespace qv;
using namespace qvtest;

TEST_F(MainWindow, StartUpStateAndCaptions) {
  EXPECT_EQ(w->windowTitle(), "Quorvel recording softwareVer 6.2");
  EXPECT_EQ(Status(), "Not connect");
  EXPECT_TRUE(ui->Button1->isEnabled());
  EXPECT_FALSE(ui->Button2->isEnabled());
  EXPECT_FALSE(OperationsEnabled());
  EXPECT_EQ(ui->Button1->text(), "Connect");
  EXPECT_EQ(ui->Label11->text(), "  Status：");
  EXPECT_TRUE(w->Timer1.isActive());
  EXPECT_EQ(w->Timer1.interval(), 100);
  EXPECT_FALSE(w->Timer2.isActive());
  EXPECT_EQ(w->fileListFolder, QDir(audio).absolutePath());

  QStringList first;
  for (auto* c : w->findChildren<QAbstractButton*>()) first << c->objectName() + "=" + c->text();
  w->FormActivate();
  QStringList second;
  for (auto* c : w->findChildren<QAbstractButton*>()) second << c->objectName() + "=" + c->text();
  EXPECT_EQ(first, second);
}

TEST_F(MainWindow, ConnectAtBothSpeedsThenRelease) {
  for (const bool low : {false, true}) {
    SCOPED_TRACE(low ? "9600" : "115200");
    auto sim = StartSim();
    ui->CheckBox8->setChecked(low);
    ConnectTo(sim->DevicePath());
    EXPECT_EQ(UartBaud(), low ? 9600u : 115200u);
    EXPECT_FALSE(ui->Button1->isEnabled());
    EXPECT_TRUE(ui->Button2->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
    EXPECT_TRUE(OperationsEnabled());
    EXPECT_TRUE(ui->ComboBox2->isEnabled());
    EXPECT_EQ(w->Link().DevicePresent, 255);
    EXPECT_EQ(w->Link().DeviceVersion, 0x18);

    w->Button2Click();
    EXPECT_EQ(Status(), "Not connect");
    EXPECT_FALSE(UartIsOpen());
    EXPECT_TRUE(ui->Button1->isEnabled());
    EXPECT_FALSE(ui->Button2->isEnabled());
    EXPECT_FALSE(OperationsEnabled());
    EXPECT_EQ(w->Link().StopFlag, 1);
  }
}

TEST_F(MainWindow, SearchingUntilTheReplyAndAttemptWithoutHandshake) {
  SimOptions silent;
  silent.silent = true;
  auto sim = StartSim(silent);
  ConnectTo(sim->DevicePath());
  WaitMs(400);
  EXPECT_EQ(Status(), "Search");
  EXPECT_FALSE(OperationsEnabled());
  w->Button2Click();

  // "No Return": operations at once, and a reply that comes later still means connected.
  qvtest::Pty pty;
  ui->CheckBox7->setChecked(true);
  ConnectTo(pty.slave);
  EXPECT_EQ(Status(), "Attempt");
  EXPECT_TRUE(OperationsEnabled());
  EXPECT_EQ(pty.Drain(), BuildHandshake());
  pty.Send(BuildHandshakeReply(0x18));
  EXPECT_TRUE(WaitFor([&] { return Status() == "connected"; }));
}

TEST_F(MainWindow, PortErrors) {
  MessageBoxCloser boxes;
  for (const char* name : {"ttyNoSuchPort9", "COM3(used)", ""}) {
    SCOPED_TRACE(name);
    ConnectTo(name);
    EXPECT_EQ(Status(), "Port Error");
    EXPECT_TRUE(ui->Button1->isEnabled());
    EXPECT_FALSE(ui->Button2->isEnabled());
  }
  // A port that another program holds.
  qvtest::Pty pty;
  const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  ConnectTo(pty.slave);
  EXPECT_EQ(Status(), "Port Error");
  close(other);
  ConnectTo(pty.slave);
  EXPECT_EQ(Status(), "Search");
  // Failures are status texts, never message boxes.
  EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MainWindow, FirmwareVersionsAndModels) {
  struct Case {
    uint8_t version;
    const char* model;
    bool wirelessEnabled;
    bool trVisible;
    bool wirelessVisible;
  };
  const Case cases[] = {
      {0x16, "KXA100", false, false, true}, {0x17, "KXA100", true, false, true},
      {0x18, "KXA100", true, true, true},   {0x18, "RT10", true, true, true},
      {0x18, "RS10", true, false, true},    {0x16, "KXA200", false, true, false},
      {0x18, "KXA200", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.version));
    // Fresh window per case: the wireless box stays enabled once a reply enabled it.
    TearDown();
    SetUp();
    w->show();
    SimOptions o;
    o.version = c.version;
    auto sim = StartSim(o);
    ui->ComboBoxTYPE->setEditText(c.model);
    ConnectTo(sim->DevicePath());
    ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
    EXPECT_EQ(w->Link().DeviceVersion, c.version);
    EXPECT_EQ(ui->CheckBox10->isEnabled(), c.wirelessEnabled);
    EXPECT_EQ(ui->CheckBox11->isVisible(), c.trVisible);
    EXPECT_EQ(ui->CheckBox10->isVisible(), c.wirelessVisible);
    w->Button2Click();
  }
}

TEST_F(MainWindow, PollHandlesOneFramePerTick) {
  qvtest::Pty pty;
  ConnectTo(pty.slave);
  pty.Drain();
  w->Timer1.stop();
  ASSERT_TRUE(WaitFor([&] { return Status() == "Search"; }));

  // Two report frames in one read, with garbage around and between them.
  Bytes burst = {0x11, 0xC0, 0x22};
  for (uint8_t b : BuildReportReply(0x3F)) burst.push_back(b);
  burst.insert(burst.end(), {0x00, 0xC0, 0x07, 0x55});
  for (uint8_t b : BuildReportReply(0xA0)) burst.push_back(b);
  pty.Send(burst);
  WaitMs(50);
  Tick();
  EXPECT_EQ(ui->Memo->toPlainText(), "3F \n");
  Tick();
  EXPECT_EQ(ui->Memo->toPlainText(), "3F \nA0 \n");
  Tick();
  EXPECT_EQ(ui->Memo->toPlainText(), "3F \nA0 \n");
  EXPECT_EQ(w->Link().Ring().count, 0u);

  // The erase reply clears the pending flag; an unknown code costs one tick and nothing else.
  w->Link().ErasePending = 1;
  pty.Send({0xC0, 0x06, 0x04, 0x55});
  pty.Send(BuildEraseDoneReply());
  WaitMs(50);
  Tick();
  EXPECT_EQ(w->Link().ErasePending, 1);
  for (int i = 0; i < 4; ++i) Tick();
  EXPECT_EQ(w->Link().ErasePending, 0);

  // Replies whose decoders come with later windows are consumed whole.
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  pty.Send(BuildMemoryReadReply(0x000010, five));
  pty.Send(BuildKeyPositionReply(7));
  pty.Send(BuildRemoteKeyReply(1, 2, 3));
  pty.Send(BuildHandshakeReply(0x17));
  WaitMs(50);
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(Status(), "Search");
  Tick();
  EXPECT_EQ(Status(), "connected");
  EXPECT_EQ(w->Link().Ring().count, 0u);
}

TEST_F(MainWindow, ConnectsAndWorksBehindALineThatEchoes) {
  SimOptions echo;
  echo.echo = true;
  auto sim = StartSim(echo);
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  EXPECT_TRUE(w->Link().LineEchoes());
  EXPECT_EQ(w->Link().DeviceVersion, 0x18);
  // Replies after the echo of what caused them: a play test, and Set with its read-back.
  ui->Edit2->setText("7");
  ui->Button10->click();
  EXPECT_TRUE(sim->WaitForLog("rx play 7", 2000));
  MessageBoxCloser boxes;
  ui->Button6->click();
  EXPECT_EQ(boxes.texts, QStringList{"Complete"});
  EXPECT_NE(sim->ReadFlash(0, 16), Bytes(16, 0xFF));
}

TEST_F(MainWindow, ReportByteFromTheModule) {
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  std::string error;
  ASSERT_TRUE(sim->Command("report 3F", &error)) << error;
  ASSERT_TRUE(WaitFor([&] { return !ui->Memo->toPlainText().isEmpty(); }));
  EXPECT_EQ(ui->Memo->toPlainText().split('\n').first(), "3F ");
}

TEST_F(MainWindow, ModulePulledOffTheLineOrPortVanishing) {
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  std::string error;
  ASSERT_TRUE(sim->Command("unplug", &error));
  // Connect again without releasing: the open port is kept, the module stays silent.
  w->Button1Click();
  WaitMs(300);
  EXPECT_TRUE(w->Timer1.isActive());
  ASSERT_TRUE(sim->Command("plug", &error));
  w->Button2Click();
  ConnectTo(sim->DevicePath());
  EXPECT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  w->Button2Click();

  // The port itself disappears while connected.
  auto pty = std::make_unique<qvtest::Pty>();
  ConnectTo(pty->slave);
  pty->Send(BuildHandshakeReply(0x18));
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  pty.reset();
  const uint32_t t0 = TickCount();
  WaitMs(300);
  EXPECT_LT(TickCount() - t0, 1000u);
  EXPECT_TRUE(w->Timer1.isActive());
  w->Button2Click();
  EXPECT_EQ(Status(), "Not connect");
}

TEST_F(MainWindow, MissingAudioFolder) {
  MessageBoxCloser boxes;
  QDir(audio).removeRecursively();
  ui->Label1->setText("x");
  w->FormActivate();
  QDir().mkpath(audio);
  EXPECT_EQ(boxes.texts, QStringList{"File not found"});
  // The rest of that activation did not run; the program goes on, and the refilled lists keep
  // the choices made since start-up.
  EXPECT_EQ(Status(), "x");
  EXPECT_EQ(ui->ComboBox2->currentIndex(), 0);
  w->FormActivate();
  EXPECT_EQ(Status(), "Not connect");
}

TEST_F(MainWindow, FileListShowsTheAudioFolderByName) {
  for (const char* n : {"b.wav", "A.wav", "c.WAV"}) {
    QFile f(audio + "/" + n);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir().mkpath(audio + "/sub");
  w->FormActivate();
  QStringList names;
  for (int i = 0; i < ui->FileListBox1->count(); ++i) names << ui->FileListBox1->item(i)->text();
  EXPECT_EQ(names, (QStringList{"A.wav", "b.wav", "c.WAV"}));
  QDir(audio).removeRecursively();
  QDir().mkpath(audio);
}

TEST_F(MainWindow, OwnPortListedAsUsedAfterReactivation) {
  // Only ports the system lists appear; a pseudo-terminal is not among them, so check the
  // probe the list relies on instead.
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  EXPECT_EQ(UartProbeName(sim->DevicePath().c_str()), ProbeInUse);
  const QString typed = ui->ComboBox1->currentText();
  w->FormActivate();
  EXPECT_EQ(ui->ComboBox1->currentText(), typed);
  EXPECT_EQ(Status(), "connected");
}

TEST_F(MainWindow, HighSpeedSwitchReopensAt460800) {
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  ASSERT_TRUE(ui->CheckBox2->isEnabled());  // a port other than COM1 and COM2
  ui->CheckBox2->setChecked(true);
  EXPECT_TRUE(sim->WaitForLog("rx high-speed", 1000));
  EXPECT_EQ(UartBaud(), 460800u);
  EXPECT_EQ(Status(), "connected");
  // The module still answers at the new speed.
  w->Link().DevicePresent = 0;
  const Bytes hs = BuildHandshake();
  w->Link().Send(hs);
  EXPECT_TRUE(WaitFor([&] { return w->Link().DevicePresent == 255; }));
  // Unchecking does nothing.
  ui->CheckBox2->setChecked(false);
  EXPECT_EQ(UartBaud(), 460800u);
}

TEST_F(MainWindow, BatchModeKeepsItsOwnStatusTexts) {
  qvtest::Pty pty;
  ConnectTo(pty.slave);
  w->Link().BatchState = 1;
  ui->Label1->setText("1_seeking");
  pty.Send(BuildHandshakeReply(0x18));
  ASSERT_TRUE(WaitFor([&] { return w->Link().DevicePresent == 255; }));
  EXPECT_EQ(Status(), "1_seeking");
  EXPECT_FALSE(OperationsEnabled());
  w->Button2Click();
  EXPECT_EQ(w->Link().BatchState, 0);
  EXPECT_EQ(Status(), "Not connect");
}

TEST_F(MainWindow, DialogsOpenModallyAndClosingReactivates) {
  w->show();
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  ASSERT_TRUE(ui->CheckBox10->isEnabled());

  // Whatever modal window opens is recorded, then closed as a person would.
  QStringList opened;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* m = QApplication::activeModalWidget()) {
      opened << m->objectName();
      m->close();
    }
  });
  closer.start(20);

  ui->ComboBox2->setCurrentIndex(4);
  ui->ComboBoxRoad3->setCurrentIndex(6);
  ui->CheckBox10->setChecked(true);  // the wireless box opens the key-code window
  EXPECT_EQ(opened, QStringList{"Form3"});
  // Closing it activated the main window again: captions reapplied and the lists refilled,
  // but the choices made since start-up kept, and the open port still shown as connected.
  EXPECT_EQ(ui->ComboBox2->currentIndex(), 4);
  EXPECT_EQ(ui->ComboBoxRoad3->currentIndex(), 6);
  EXPECT_EQ(ui->ComboBox2->currentText(), "Change(H<->L)");
  EXPECT_EQ(Status(), "connected");

  ui->ComboBox2->setCurrentIndex(11);  // "Key Board3" opens the keypad map window
  EXPECT_EQ(ui->ComboBox2->currentText(), "Key Board3");
  emit ui->ComboBox2->activated(11);
  EXPECT_EQ(opened, (QStringList{"Form3", "Form2"}));
  ui->ComboBox2->setCurrentIndex(3);
  emit ui->ComboBox2->activated(3);
  EXPECT_EQ(opened.size(), 2);
  EXPECT_FALSE(Form2->isVisible());
  EXPECT_FALSE(Form3->isVisible());
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
