// Batch auto-recording and the play tests through the real window: against the simulated
// module on a pseudo-terminal, and against a bare pseudo-terminal where the exact frames matter.
#include <gtest/gtest.h>

#include "sim/DemoAudio.h"
#include "tests/support/FlashImage.h"
#include "tests/support/Pty.h"
#include "tests/window/MainWindowFixture.h"

using namespace qv;
using namespace qvtest;

namespace {

// Each test starts from an empty AUDIO folder: it is removed before the base SetUp, which creates
// it again, so the window lists only the files the test adds.
class BatchWindow : public MainWindow {
 protected:
  void SetUp() override {
    QDir(QCoreApplication::applicationDirPath() + "/AUDIO").removeRecursively();
    MainWindow::SetUp();
  }
  // Writes a WAV with n pattern bytes of data, seeded with n's low byte (3000 gives 184), and
  // returns that file as ExpectedImage takes it: format 1, the same bytes, declared size n, not
  // refused.
  ImageFile AddFile(const QString& name, uint32_t n) {
    WavLayout layout;
    layout.data = PatternBytes(n, static_cast<uint8_t>(n));
    EXPECT_TRUE(WriteFileBytes((audio + "/" + name).toStdString(), BuildWav(layout), nullptr));
    return ImageFile{1, layout.data, n, false};
  }
  // Statuses as they follow one another.
  void Watch() {
    // Samples the status every 10 ms and appends only changes, so a status that lasts less than
    // one sample can be missed.
    QObject::connect(&watch_, &QTimer::timeout, [this] {
      if (statuses.isEmpty() || statuses.back() != Status()) statuses << Status();
    });
    watch_.start(10);
  }
  QStringList statuses;
  QTimer watch_;
};

int Count(const SimServer& sim, const std::string& line) {
  int n = 0;
  for (const std::string& l : sim.LogLines()) n += l == line;
  return n;
}

}  // namespace

TEST_F(BatchWindow, PlayTestsSendTheSegmentNumbers) {
  MessageBoxCloser boxes;
  for (const char* n : {"a.wav", "b.wav", "c.wav", "d.wav"}) AddFile(n, 100);
  w->FormActivate();
  Pty pty;
  ui->CheckBox7->setChecked(true);
  ConnectTo(pty.slave);
  // Drops what the window sent on connecting, so each drain below holds only the frame of one
  // click.
  pty.Drain();
  struct Case {
    int selected;
    uint8_t segment;
    int after;
  } cases[] = {{2, 3, 3}, {3, 4, -1}, {-1, 0, 0}};
  // The segment sent is the selected row plus one; the selection then moves one row on, off the
  // list after the last row, and to the first row when none was selected, which sends 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    ui->FileListBox1->setCurrentRow(c.selected);
    ui->Button11->click();
    EXPECT_EQ(pty.Drain(), (Bytes{0xC0, 0x06, 0x05, 0x04, c.segment}));
    EXPECT_EQ(ui->FileListBox1->currentRow(), c.after);
  }
  // The number typed is sent as its low byte: 258 is 0x102 and sends 0x02, -1 sends 0xFF, and the
  // spaces around 7 are ignored.
  for (const auto& [text, segment] :
       {std::pair<QString, uint8_t>{"258", 0x02}, {"-1", 0xFF}, {" 7 ", 0x07}}) {
    ui->Edit2->setText(text);
    ui->Button10->click();
    EXPECT_EQ(pty.Drain(), (Bytes{0xC0, 0x06, 0x05, 0x04, segment})) << text.toStdString();
  }
  ui->Edit2->setText("1a");
  ui->Button10->click();
  EXPECT_TRUE(pty.Drain(100).empty());
  EXPECT_EQ(boxes.texts, QStringList{"'1a' is not a valid integer value"});
}

TEST_F(BatchWindow, ModuleAfterModuleOnAProductionLine) {
  MessageBoxCloser boxes;
  std::vector<ImageFile> files = {AddFile("a.wav", 3000), AddFile("b.wav", 5000)};
  w->FormActivate();
  auto sim = StartSim();
  ui->ComboBox1->setEditText(QString::fromStdString(sim->DevicePath()));
  Watch();
  ui->CheckBox9->setChecked(true);
  EXPECT_TRUE(w->Timer2.isActive());
  ASSERT_TRUE(WaitFor([&] { return Status() == "3_finished"; }, 15000));
  EXPECT_EQ(statuses.mid(0, 3), (QStringList{"Not connect", "1_seeking", "2_recording"}));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();  // no "Complete"
  const Bytes first = sim->FlashImage();
  // Expected image from an erased flash: a.wav at 0x2000 ends at 0x2BB8, past the first block of
  // its sector, so b.wav starts at the next page boundary, 0x2C00, and ends at 0x3F88.
  Bytes want = ExpectedImage(Bytes(first.size(), 0xFF), files);
  std::copy(first.begin(), first.begin() + 0x1000, want.begin());  // the configuration
  EXPECT_EQ(FirstDifference(first, want), "");
  EXPECT_NE(first[0], 0xFF);
  EXPECT_EQ(Count(*sim, "rx write-start"), 2);  // Set, then the recording

  std::string error;
  ASSERT_TRUE(sim->Command("unplug", &error));
  ASSERT_TRUE(WaitFor([&] { return Status() == "1_seeking"; }, 5000));
  ASSERT_TRUE(sim->Command("plug new", &error));
  ASSERT_TRUE(
      WaitFor([&] { return sim->FlashImage()[0] != 0xFF && Status() == "3_finished"; }, 15000));
  EXPECT_EQ(FirstDifference(sim->FlashImage(), first), "");

  // Switched off: the window is back to not connected, the port closed.
  ui->CheckBox9->setChecked(false);
  EXPECT_EQ(Status(), "Not connect");
  EXPECT_FALSE(UartIsOpen());
  EXPECT_FALSE(w->Timer2.isActive());
  EXPECT_TRUE(ui->Button1->isEnabled());
  EXPECT_FALSE(ui->Button9->isEnabled());
}

TEST_F(BatchWindow, SwitchedOffDuringADownloadItStopsThenReleases) {
  AddFile("a.wav", 40000);
  AddFile("b.wav", 2000);
  w->FormActivate();
  auto sim = StartSim();
  ui->ComboBox1->setEditText(QString::fromStdString(sim->DevicePath()));
  ui->CheckBox9->setChecked(true);
  // Unchecked as soon as the audio flows.
  QTimer off;
  // Checked every 20 ms: once the progress label leaves 0 %, audio is being written, and the batch
  // is switched off in the middle of the download.
  QObject::connect(&off, &QTimer::timeout, [&] {
    if (ui->Label10->text() != "0   %" && ui->CheckBox9->isChecked())
      ui->CheckBox9->setChecked(false);
  });
  off.start(20);
  ASSERT_TRUE(WaitFor([&] { return !ui->CheckBox9->isChecked(); }, 15000));
  ASSERT_TRUE(WaitFor([&] { return !UartIsOpen(); }, 5000));
  EXPECT_EQ(Status(), "Not connect");
  // The header's count byte names both files although the download stopped inside the first one.
  const Bytes index = sim->ReadFlash(0x1000, 0x1000);
  EXPECT_EQ(index[1], 2);
  EXPECT_EQ(index[0x20], 0xFF);  // the second file never started
  // Slot 3, past the file count, already holds the empty record that ExpectedImage gives every
  // unused number: 1, then fifteen zeros.
  EXPECT_EQ(Bytes(index.begin() + 0x30, index.begin() + 0x40),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  WaitMs(1500);
  EXPECT_EQ(w->Link().BatchState, 0);
  EXPECT_FALSE(w->Timer2.isActive());
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
