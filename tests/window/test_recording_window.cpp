// Continuous recording through the real window into the simulated module on a pseudo-terminal,
// and the window's guards around its waiting handlers: a release or a close that arrives while
// connect or a recording waits.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <QPointer>
#include <atomic>
#include <thread>

#include "app/LanguageTables.h"
#include "download/AudioFile.h"
#include "sim/DemoAudio.h"
#include "tests/support/FlashImage.h"
#include "tests/support/Pty.h"
#include "tests/window/MainWindowFixture.h"

using namespace qv;
using namespace qvtest;

namespace {

class RecordingWindow : public MainWindow {
 protected:
  void SetUp() override {
    QDir(QCoreApplication::applicationDirPath() + "/AUDIO").removeRecursively();
    MainWindow::SetUp();
  }
  void TearDown() override {
    if (!guard_.isNull()) MainWindow::TearDown();
    Form_main = nullptr;
    UartClose();
  }

  // A mono file of the given format with n pattern bytes, listed at the next activation.
  ImageFile AddFile(const QString& name, uint32_t rate, uint16_t bits, uint32_t n) {
    WavLayout layout;
    layout.sampleRate = rate;
    layout.bitsPerSample = bits;
    layout.data = PatternBytes(n, static_cast<uint8_t>(name.size() * 17));
    std::string error;
    EXPECT_TRUE(WriteFileBytes((audio + "/" + name).toStdString(), BuildWav(layout), &error));
    return ImageFile{static_cast<uint8_t>(bits == 8       ? 0
                                          : rate == 22050 ? 2
                                                          : 1),
                     layout.data, n, false};
  }
  QStringList MemoLines() const { return ui->Memo->toPlainText().split('\n'); }

  QPointer<TForm_main> guard_{nullptr};
  void Guard() { guard_ = w; }
};

bool HasLine(const QStringList& lines, const QString& part) {
  for (const QString& l : lines)
    if (l.contains(part)) return true;
  return false;
}

std::vector<std::string> SimErrors(const SimServer& sim) {
  std::vector<std::string> errors;
  for (const std::string& l : sim.LogLines())
    if (l.rfind("error:", 0) == 0) errors.push_back(l);
  return errors;
}

}  // namespace

TEST_F(RecordingWindow, AFolderGoesIntoTheModuleExactly) {
  Guard();
  std::vector<ImageFile> files;
  files.push_back(AddFile("a.wav", 11025, 16, 3000));
  WriteFileBytes((audio + "/b.wav").toStdString(), MakeWav(2, 11025, 16, PatternBytes(400)),
                 nullptr);
  files.push_back(ImageFile{0, {}, 0, true});
  files.push_back(AddFile("c.wav", 22050, 16, 9000));
  w->FormActivate();
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  EXPECT_EQ(ui->Edit3->text(), QString::number(3000 * 1000 / 22050));

  MessageBoxCloser boxes;
  ui->Button9->click();
  EXPECT_EQ(Status(), "Ccomplete");
  EXPECT_TRUE(ui->Button9->isEnabled());
  EXPECT_EQ(ui->Label10->text(), "100 %");
  EXPECT_EQ(boxes.texts, QStringList{AudioRefusalText(audio + "/b.wav")});
  const QStringList lines = MemoLines();
  EXPECT_TRUE(
      lines.contains(QString("文件： a.wav") + QString(16, ' ') + "  段号：1      长度：136"));
  EXPECT_TRUE(HasLine(lines, "段号：2")) << lines.join('|').toStdString();
  EXPECT_TRUE(HasLine(
      lines, "Not recorded: stereo (qv_cli convert turns it into a file the module plays)"));
  EXPECT_TRUE(HasLine(lines, QString("文件： c.wav") + QString(16, ' ') + "  段号：3"));
  // Past the last file the list has no selection.
  EXPECT_EQ(ui->FileListBox1->currentRow(), -1);

  const Bytes want = ExpectedImage(Bytes(sim->FlashImage().size(), 0xFF), files);
  EXPECT_EQ(FirstDifference(sim->FlashImage(), want), "");
  EXPECT_TRUE(SimErrors(*sim).empty()) << SimErrors(*sim).front();
}

TEST_F(RecordingWindow, LowSpeedConnectsAt9600AndSendsShortFirstBlocks) {
  Guard();
  // 100 bytes end past a 32-byte first block (the next file starts at the next page), though
  // inside a 240-byte one (it would start right behind them).
  const std::vector<ImageFile> files = {AddFile("a.wav", 22050, 16, 100),
                                        AddFile("b.wav", 22050, 16, 300)};
  w->FormActivate();
  auto sim = StartSim();
  ui->CheckBox8->setChecked(true);
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  EXPECT_EQ(w->Link().Baud(), 9600u);
  ui->Button9->click();
  EXPECT_EQ(Status(), "Ccomplete");
  EXPECT_TRUE(sim->WaitForLog("rx block 002000 32", 0));
  const Bytes want =
      ExpectedImage(Bytes(sim->FlashImage().size(), 0xFF), files, 0x7FFFFF, /*firstBlock=*/32);
  EXPECT_EQ(FirstDifference(sim->FlashImage(), want), "");
  EXPECT_TRUE(SimErrors(*sim).empty()) << SimErrors(*sim).front();
}

TEST_F(RecordingWindow, StopAloneAndReleaseLeaveTheirStates) {
  Guard();
  w->Button3Click();
  EXPECT_EQ(Status(), "STOP");
  EXPECT_TRUE(ui->Button9->isEnabled());
  EXPECT_EQ(w->Link().StopFlag, 1);

  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  ui->CheckBox9->setChecked(true);
  w->Button2Click();
  EXPECT_FALSE(ui->CheckBox9->isChecked());
  EXPECT_FALSE(ui->Button9->isEnabled());
}

TEST_F(RecordingWindow, ReleaseDuringConnectsWaitLeavesItReleased) {
  Guard();
  auto sim = StartSim();
  for (const bool noHandshake : {false, true}) {
    SCOPED_TRACE(noHandshake ? "No Return" : "handshake");
    ui->CheckBox7->setChecked(noHandshake);
    QTimer::singleShot(30, w, [this] { w->Button2Click(); });
    ConnectTo(sim->DevicePath());
    WaitMs(300);
    EXPECT_EQ(Status(), "Not connect");
    EXPECT_FALSE(UartIsOpen());
    EXPECT_FALSE(OperationsEnabled());
    EXPECT_TRUE(ui->Button1->isEnabled());
    EXPECT_FALSE(ui->Button2->isEnabled());
  }
}

TEST_F(RecordingWindow, CloseDuringConnectsWaitClosesAfterIt) {
  Guard();
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  auto sim = StartSim();
  QTimer::singleShot(30, w, [this] { w->close(); });
  ConnectTo(sim->DevicePath());
  // The connect has run to its end on a live window; the close follows.
  EXPECT_FALSE(guard_.isNull());
  EXPECT_TRUE(WaitFor([&] { return guard_.isNull(); }));
}

TEST_F(RecordingWindow, CloseOrReleaseDuringARecordingStopsItFirst) {
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release ? "release" : "close");
    if (!release) {
      TearDown();
      SetUp();
    }
    Guard();
    AddFile("a.wav", 11025, 16, 20000);
    AddFile("b.wav", 11025, 16, 2000);
    w->FormActivate();
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    auto sim = StartSim();
    ConnectTo(sim->DevicePath());
    ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
    if (release)
      QTimer::singleShot(300, w, [this] { w->Button2Click(); });
    else
      QTimer::singleShot(300, w, [this] { w->close(); });
    w->Button9Click();
    // Stopped, and the index closed off with empty entries before the line went.
    const Bytes index = sim->ReadFlash(0x1000, 0x1000);
    EXPECT_EQ(index[1], 2);
    EXPECT_EQ(index[0x20], 0xFF);  // entry 2: never reached
    EXPECT_EQ(Bytes(index.begin() + 0x30, index.begin() + 0x40),
              (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    if (release) {
      EXPECT_EQ(Status(), "Not connect");
      EXPECT_FALSE(UartIsOpen());
      EXPECT_FALSE(ui->Button9->isEnabled());
    } else {
      EXPECT_FALSE(guard_.isNull());
      EXPECT_TRUE(WaitFor([&] { return guard_.isNull(); }));
    }
  }
}

TEST_F(RecordingWindow, AVanishingPortIsReportedNotCompleted) {
  Guard();
  AddFile("a.wav", 11025, 16, 6000);
  w->FormActivate();
  qvtest::Pty pty;
  // Someone reads the line, until the adapter is pulled.
  std::atomic<bool> pulled{false};
  std::thread reader([&] {
    uint8_t buf[4096];
    while (!pulled) {
      struct pollfd p {
        pty.master, POLLIN, 0
      };
      if (poll(&p, 1, 10) > 0 && read(pty.master, buf, sizeof buf) < 0) break;
    }
  });
  ui->CheckBox7->setChecked(true);  // no handshake from a bare line
  ConnectTo(pty.slave);
  QTimer::singleShot(200, w, [&] {
    pulled = true;
    reader.join();
    pty.CloseMaster();
  });
  w->Button9Click();
  if (reader.joinable()) reader.join();
  EXPECT_EQ(Status(), "Port Error");
  EXPECT_TRUE(HasLine(MemoLines(), "Recording not complete"))
      << MemoLines().join('|').toStdString();
}

TEST_F(RecordingWindow, AModulePulledMidwayIsNotCompleted) {
  // Four files; the module is pulled during the recording. The window stops at the second
  // erase that goes unanswered, says so, and claims neither "Ccomplete" nor 100 %.
  Guard();
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) AddFile(name, 11025, 16, 20000);
  w->FormActivate();
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  // Pulled once the second file is under way.
  QTimer pull;
  QObject::connect(&pull, &QTimer::timeout, w, [&] {
    if (ui->FileListBox1->currentRow() == 1 && ui->Label10->text() != "0   %") {
      std::string error;
      EXPECT_TRUE(sim->Command("unplug", &error)) << error;
      pull.stop();
    }
  });
  pull.start(20);
  ui->Button9->click();
  EXPECT_FALSE(pull.isActive());
  EXPECT_EQ(Status(), "Port Error");
  EXPECT_NE(ui->Label10->text(), "100 %");
  EXPECT_TRUE(ui->Button9->isEnabled());
  const QStringList lines = MemoLines();
  EXPECT_TRUE(HasLine(lines, "the module stopped answering at 0x"))
      << lines.join('|').toStdString();
  EXPECT_TRUE(HasLine(lines, "the recording is not complete: connect again and record again"));
  EXPECT_FALSE(HasLine(lines, "段号：3")) << lines.join('|').toStdString();
}

TEST_F(RecordingWindow, AFifoOrDeviceInTheAudioFolderIsNotListed) {
  // A link to a FIFO would hang the window at Connect, when the list is measured; a link to
  // a device would never end. Neither is listed, so neither is opened.
  Guard();
  QTemporaryDir scratch;
  const QString fifo = scratch.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(fifo, audio + "/0_fifo.wav"));
  ASSERT_TRUE(QFile::link("/dev/zero", audio + "/1_zero.wav"));
  AddFile("a.wav", 11025, 16, 3000);
  w->FormActivate();
  ASSERT_EQ(ui->FileListBox1->count(), 1);
  EXPECT_EQ(ui->FileListBox1->item(0)->text(), "a.wav");
  auto sim = StartSim();
  ConnectTo(sim->DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Status() == "connected"; }));
  EXPECT_EQ(ui->Edit3->text(), QString::number(3000 * 1000 / 22050));
}

TEST_F(RecordingWindow, APortThatCannotBeOpenedSaysWhyInTheLog) {
  Guard();
  ConnectTo("ttyNoSuchPort9");
  EXPECT_EQ(Status(), "Port Error");
  EXPECT_TRUE(HasLine(MemoLines(), "Cannot open ttyNoSuchPort9"));
  EXPECT_TRUE(HasLine(MemoLines(), "No such file or directory"));
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
