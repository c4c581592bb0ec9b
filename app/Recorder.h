// The main window: owns every control. Its handlers read the controls into plain requests,
// run the window-free operations on the session, and show what those report.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/MediaPlayer.h"
#include "config/ConfigRecord.h"
#include "config/SetConfiguration.h"
#include "download/BatchRecording.h"
#include "download/ContinuousRecording.h"
#include "link/Clock.h"
#include "link/Connection.h"
#include "link/Session.h"

namespace Ui {
class Form_main;
}

class QDialog;

class TForm_main : public QWidget,
                   private qv::RecordingObserver,
                   private qv::BatchObserver,
                   private qv::ConnectObserver {
  Q_OBJECT

 public:
  explicit TForm_main(QWidget* parent = nullptr);
  ~TForm_main() override;

  Ui::Form_main* ui() const { return ui_.get(); }
  // The link to the module: port, poll and the flags the operations share.
  qv::Session& Link() { return *session_; }

  // Activation and close sequences. FormClose saves the settings; false keeps the window open
  // (the first refused save: the user has been told). A later close saves again, and closes
  // whether or not it could.
  void FormActivate();
  bool FormClose();
  // The settings file into the controls and the keypad grid, and back; SaveSettingsFile is
  // false with the error box's text when the file could not be written.
  void LoadSettingsFile();
  bool SaveSettingsFile(QString* error);

  // Connection.
  void Button1Click();
  void Button2Click();
  void Timer1Timer();
  void CheckBox2Click();

  // Batch auto-recording: the box, and one step of the machine every second.
  void CheckBox9Click();
  void Timer2Timer();

  // Play tests: the selected file's segment, then the next file; the segment in Edit2.
  void Button11Click();
  void Button10Click();

  // Work-mode configuration: Set and Read configuration. Set tells how it ended: Done only
  // when the module holds every byte written; Refused when nothing was sent.
  qv::SetResult::Outcome Button6Click();
  void Button8Click();
  // What the configuration controls say, as Set reads them.
  qv::ConfigControls ReadConfigControls() const;

  // Control rules that run whenever the box's state changes, also from code.
  void CheckBox1Click();
  void CheckBoxPlayNoKeyClick(int channel);

  // "Not connect" in the status, unless the port is open.
  void ShowNotConnected();

  // The language choice: shown at once and kept in the settings file.
  void ComboBoxLangChange(int language);
  // A language for this run only (the command line's --lang), before the first activation:
  // it wins over the file's, which stays as it is unless the user chooses in the window.
  void UseLanguageForThisRun(int language);
  // A port to show instead of the stored one at start-up (the run script's simulated module).
  // It is not saved: the stored port stays unless the user changes the port box.
  QString portOverride;

  // Continuous recording and its stop.
  void Button9Click();
  void Button3Click();
  // The playing times of the listed files, and the one of the selected file.
  void MeasureFileList();
  void FileListBox1Change();

  // Shows one of our dialogs modally; the main window is activated again when it closes.
  int ShowModalDialog(QDialog* dialog);
  // The toolkit's standard error box: one critical message box, the program goes on.
  void ShowErrorBox(const QString& message);

  QTimer Timer1;
  QTimer Timer2;
  qv::MediaPlayer MediaPlayer1;

  // Playing time in ms of each listed file, in list order.
  std::vector<uint32_t> FileLengths;
  // The folder FileListBox1 shows.
  QString fileListFolder;

  // Outer window widths: everything, or only the part left of the per-channel group.
  static constexpr int kWidthFull = 760;
  static constexpr int kWidthUnified = 568;
  void SetOuterWidth(int outerWidth);

  // One line at the end of the log.
  void AppendMemoLine(const QString& line);

  // An operation (connect, recording) is running in a handler and waiting.
  bool OperationRunning() const { return busy_ > 0; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class OperationScope;

  // Replies routed by the poll.
  void HandshakeReply(uint8_t version);
  void DecodeConfigReply(const QByteArray& five);
  void ShowInfoBox(const QString& text);
  void ReportByte(uint8_t b);
  void LinkProblem(const QString& cause);

  // What the connect reports.
  void PortOpened() override;
  void HandshakeSent() override;
  bool ConnectCancelled() override;
  void RecordAfterConnect() override;
  void ConnectEnding() override;

  // What the batch machine reports.
  void BatchStatus(const QString& text) override;
  void BatchPortOpened() override;
  void BatchRecord() override;

  // What the recording reports.
  ConfigStep SetBeforeDownload() override;
  void RecordingStarting() override;
  void RecordingRunning() override;
  void LogLine(const QString& line) override;
  void Progress(uint32_t percent) override;
  void FileStarting(int index) override;
  void FileSelected(int index) override;
  void Refused(const QString& path, const QString& message, const QString& reason) override;

  void RefreshPortList();
  bool ShowFileList(const QString& folder);
  QString FilePath(int index) const;
  void SetOperationsEnabled(bool enabled);
  void ComboBox2Change();
  // Runs what was asked while an operation ran: a release, a close.
  void OperationsEnded();

  std::unique_ptr<Ui::Form_main> ui_;
  qv::EventLoopClock clock_;
  std::unique_ptr<qv::Session> session_;
  std::unique_ptr<qv::BatchRecording> batch_;
  QString lastProblem_;
  bool shownOnce_ = false;
  bool languageRead_ = false;
  bool languageForRun_ = false;
  int storedLanguage_ = 1;  // what the settings file keeps: English until it is read
  bool settingsLoaded_ = false;
  bool saveRefused_ = false;
  // The stored port that portOverride took the place of, while the user has not changed the box.
  std::optional<QString> portKept_;
  int busy_ = 0;
  bool releasePending_ = false;
  bool closePending_ = false;
  bool recording_ = false;
  bool recordingBatch_ = false;
  int configReads_ = 0;  // Read configuration requests so far
  bool configAnswered_ = false;
};

extern TForm_main* Form_main;
