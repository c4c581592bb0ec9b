// The main window: owns every control; the handlers gather control values, call the link and
// put results back into the controls.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "link/Poll.h"

namespace Ui {
class Form_main;
}

class QDialog;

class TForm_main : public QWidget, private qv::ReplyHandlers {
  Q_OBJECT

 public:
  explicit TForm_main(QWidget* parent = nullptr);
  ~TForm_main() override;

  Ui::Form_main* ui() const { return ui_.get(); }

  // Activation and close sequences.
  void FormActivate();
  void FormClose();

  // Connection.
  void Button1Click();
  void Button2Click();
  void Timer1Timer();
  void CheckBox2Click();
  // Stop a running download.
  void Button3Click();

  // Shows one of our dialogs modally; the main window is activated again when it closes.
  int ShowModalDialog(QDialog* dialog);
  // The toolkit's standard error box: one critical message box, the program goes on.
  void ShowErrorBox(const QString& message);

  QTimer Timer1;
  QTimer Timer2;

  // Main-window flags shared by the operations.
  uint8_t StopFlag = 0;
  uint8_t ErasePending = 0;
  uint8_t DevicePresent = 0;
  uint8_t DeviceVersion = 0;
  uint8_t BatchState = 0;
  static constexpr int kMaxFiles = 200;
  uint32_t FileLengths[kMaxFiles] = {};

  // The folder FileListBox1 shows.
  QString fileListFolder;

  // Outer window widths: everything, or only the part left of the per-channel group.
  static constexpr int kWidthFull = 760;
  static constexpr int kWidthUnified = 568;
  void SetOuterWidth(int outerWidth);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Replies routed by the poll.
  void HandshakeReply(uint8_t version) override;
  void MemoryReadReply() override;
  void EraseDone() override;
  void ReportByte(uint8_t b) override;
  void KeyPosition(uint8_t position) override;
  void RemoteKey(uint8_t k1, uint8_t k2, uint8_t k3) override;

  void DecodeConfigReply();
  void DecodeKeyRowReply();
  void CaptureKeyPosition(uint8_t position);
  void ShowRemoteKeyCode(uint8_t k1, uint8_t k2, uint8_t k3);
  void MeasureFileList();

  void RefreshPortList();
  bool ShowFileList(const QString& folder);
  void SetOperationsEnabled(bool enabled);
  void ComboBox2Change();

  std::unique_ptr<Ui::Form_main> ui_;
  bool shownOnce_ = false;
};

extern TForm_main* Form_main;
