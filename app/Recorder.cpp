#include "app/Recorder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

#include "app/Language.h"
#include "config/Unit2.h"
#include "config/Unit3.h"
#include "link/Frames.h"
#include "link/RxRing.h"
#include "link/Sub_uart.h"
#include "link/Waits.h"
#include "ui_Recorder.h"

using namespace qv;

TForm_main* Form_main = nullptr;

namespace {

void Send(const Bytes& frame) { UartWrite(frame.data(), static_cast<uint32_t>(frame.size())); }

constexpr int kClientHeight = 540;
// Outer width minus client width: the frame the designed widths were measured with.
constexpr int kFrameAllowance = 8;

// Trigger-mode item that opens the keypad map window, in every language.
constexpr int kSmartKeyboardItem = 11;

}  // namespace

TForm_main::TForm_main(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::Form_main>()) {
  ui_->setupUi(this);
  resize(kWidthFull - kFrameAllowance, kClientHeight);

  // The model list shows a text that is none of its items until the settings pick one.
  ui_->ComboBoxTYPE->setCurrentIndex(-1);
  ui_->ComboBoxTYPE->setEditText(QStringLiteral("RS10型"));

  Timer1.setInterval(100);
  connect(&Timer1, &QTimer::timeout, this, &TForm_main::Timer1Timer);
  Timer1.start();
  Timer2.setInterval(1000);

  connect(ui_->Button1, &QPushButton::clicked, this, &TForm_main::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm_main::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TForm_main::Button3Click);
  connect(ui_->CheckBox2, &QCheckBox::toggled, this, [this](bool on) {
    if (on) CheckBox2Click();
  });
  connect(ui_->RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SetOuterWidth(kWidthUnified);
  });
  connect(ui_->RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SetOuterWidth(kWidthFull);
  });
  connect(ui_->CheckBox10, &QCheckBox::toggled, this, [this](bool on) {
    if (on && Form3) ShowModalDialog(Form3);
  });
  connect(ui_->ComboBox2, qOverload<int>(&QComboBox::activated), this,
          [this](int) { ComboBox2Change(); });
  if (ui_->ComboBox2->lineEdit()) ui_->ComboBox2->lineEdit()->installEventFilter(this);
  ui_->ComboBox2->installEventFilter(this);

  // Until the first activation the file list shows the current directory.
  ShowFileList(QDir::currentPath());
}

TForm_main::~TForm_main() = default;

void TForm_main::SetOuterWidth(int outerWidth) { resize(outerWidth - kFrameAllowance, height()); }

void TForm_main::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    QTimer::singleShot(0, this, &TForm_main::FormActivate);
  }
}

void TForm_main::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

bool TForm_main::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == ui_->ComboBox2 || watched == ui_->ComboBox2->lineEdit())) {
    ComboBox2Change();
  }
  return QWidget::eventFilter(watched, event);
}

int TForm_main::ShowModalDialog(QDialog* dialog) {
  const int result = dialog->exec();
  FormActivate();
  return result;
}

void TForm_main::ShowErrorBox(const QString& message) {
  QMessageBox::critical(this, QCoreApplication::applicationName(), message);
}

// ---------------------------------------------------------------- activation and close

void TForm_main::FormActivate() {
  ApplyLanguage(this);
  RefreshPortList();
  if (!ShowFileList(QCoreApplication::applicationDirPath() + QStringLiteral("/AUDIO"))) {
    ShowErrorBox(QStringLiteral("File not found"));
    return;  // the rest of the activation does not run
  }
  SetOuterWidth(ui_->RadioButton1->isChecked() ? kWidthUnified : kWidthFull);
  // The status must not claim "not connected" while the port is open.
  if (!UartIsOpen()) ui_->Label1->setText(Text(msgNotConnected));
}

void TForm_main::FormClose() {}

void TForm_main::RefreshPortList() {
  QComboBox* box = ui_->ComboBox1;
  const QString text = box->currentText();
  box->clear();
  QStringList ports;
#ifdef Q_OS_WIN
  for (int n = 1; n <= 29; ++n) {
    const uint8_t r = UartProbe(static_cast<uint8_t>(n));
    if (r == ProbeFree) ports << QStringLiteral("COM%1").arg(n);
    if (r == ProbeInUse) ports << QStringLiteral("COM%1(used)").arg(n);
  }
#else
  QStringList names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) names << info.portName();
  // ttyS2 before ttyS10, as a person reads them.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    QString pa = a, pb = b;
    while (!pa.isEmpty() && pa.back().isDigit()) pa.chop(1);
    while (!pb.isEmpty() && pb.back().isDigit()) pb.chop(1);
    if (pa != pb) return pa < pb;
    return a.mid(pa.size()).toInt() < b.mid(pb.size()).toInt();
  });
  for (const QString& name : names) {
    const uint8_t r = UartProbeName(name.toLocal8Bit().constData());
    if (r == ProbeFree) ports << name;
    if (r == ProbeInUse) ports << name + QStringLiteral("(used)");
  }
#endif
  box->addItems(ports);
  box->setCurrentIndex(-1);
  box->setEditText(text);
}

bool TForm_main::ShowFileList(const QString& folder) {
  QDir dir(folder);
  if (!dir.exists()) return false;
  fileListFolder = dir.absolutePath();
  ui_->FileListBox1->clear();
  ui_->FileListBox1->addItems(
      dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase));
  return true;
}

// ---------------------------------------------------------------- connection

void TForm_main::SetOperationsEnabled(bool enabled) {
  ui_->Button9->setEnabled(enabled);
  ui_->Button3->setEnabled(enabled);
  ui_->Button6->setEnabled(enabled);
  ui_->Button8->setEnabled(enabled);
}

void TForm_main::Button1Click() {
  RxRing.Clear();
  ui_->Label13->clear();

  if (ui_->ComboBoxTYPE->currentText() == QLatin1String("KXA200")) {
    ui_->CheckBox11->show();
    ui_->CheckBox10->hide();
  } else {
    ui_->CheckBox11->hide();
    ui_->RadioButton1->setEnabled(true);
  }

  const uint32_t baud = ui_->CheckBox8->isChecked() ? 9600 : 115200;
  const QString port = ui_->ComboBox1->currentText();
  if (UartOpen(port.toLocal8Bit().constData(), baud, 8)) {
    UartBytesWaiting();
    ui_->Label1->setText(Text(msgSearch));
    ui_->Button1->setEnabled(false);
    ui_->Button2->setEnabled(true);
    ui_->CheckBox2->setEnabled(port != QLatin1String("COM1") && port != QLatin1String("COM2"));
    WaitMs(100);
    Send(BuildHandshake());
    if (ui_->CheckBox7->isChecked()) {
      ui_->Label1->setText(Text(msgAttempt));
      SetOperationsEnabled(true);
      ui_->ComboBox2->setEnabled(true);
    }
    if (ui_->CheckBox9->isChecked()) {
      WaitMs(200);
      // Batch recording starts the download here once it exists.
    }
  } else {
    ui_->Label1->setText(Text(msgPortError));
  }
  MeasureFileList();
  WaitMs(50);
}

void TForm_main::Button2Click() {
  Button3Click();
  UartClose();
  ui_->Label1->setText(Text(msgNotConnected));
  ui_->Label13->clear();
  ui_->Button1->setEnabled(true);
  ui_->Button2->setEnabled(false);
  SetOperationsEnabled(false);
  ui_->CheckBox9->setChecked(false);
  BatchState = 0;
  StopFlag = 1;
}

void TForm_main::Button3Click() {
  StopFlag = 1;
  ui_->Button9->setEnabled(true);
  ui_->Label1->setText(Text(msgStopRecord));
}

void TForm_main::CheckBox2Click() {
  Send(BuildHighSpeed());
  WaitMs(50);
  UartClose();
  WaitMs(10);
  UartOpen(ui_->ComboBox1->currentText().toLocal8Bit().constData(), 460800, 8);
}

void TForm_main::Timer1Timer() {
  Timer1.stop();
  PollTick(*this);
  Timer1.start();
}

void TForm_main::HandshakeReply(uint8_t version) {
  DevicePresent = 255;
  DeviceVersion = version;
  if (DeviceVersion >= 0x17) ui_->CheckBox10->setEnabled(true);
  const QString model = ui_->ComboBoxTYPE->currentText();
  if (DeviceVersion >= 0x18 && (model == QLatin1String("KXA100") || model == QLatin1String("RT10")))
    ui_->CheckBox11->show();
  if (BatchState == 0) {
    ui_->Label1->setText(Text(msgConnected));
    SetOperationsEnabled(true);
    ui_->ComboBox2->setEnabled(true);
  }
}

void TForm_main::MemoryReadReply() {
  if (Form3 && Form3->ReadTarget == 1)
    DecodeKeyRowReply();
  else
    DecodeConfigReply();
}

void TForm_main::EraseDone() { ErasePending = 0; }

void TForm_main::ReportByte(uint8_t b) {
  QPlainTextEdit* memo = ui_->Memo;
  memo->moveCursor(QTextCursor::End);
  memo->insertPlainText(QString::fromStdString(HexText(&b, 1)));
  memo->insertPlainText(QStringLiteral("\n"));
}

void TForm_main::KeyPosition(uint8_t position) { CaptureKeyPosition(position); }

void TForm_main::RemoteKey(uint8_t k1, uint8_t k2, uint8_t k3) { ShowRemoteKeyCode(k1, k2, k3); }

// The decoders below consume their reply without effect until the configuration read-back,
// the keypad map and the wireless key table are in place.
void TForm_main::DecodeConfigReply() {}
void TForm_main::DecodeKeyRowReply() {}
void TForm_main::CaptureKeyPosition(uint8_t) {}
void TForm_main::ShowRemoteKeyCode(uint8_t, uint8_t, uint8_t) {}
void TForm_main::MeasureFileList() {}

void TForm_main::ComboBox2Change() {
  const int i = ui_->ComboBox2->currentIndex();
  const QString text = ui_->ComboBox2->currentText();
  const bool smartKeyboard = i == kSmartKeyboardItem ||
                             text == ItemText(lstTriggerMode, kSmartKeyboardItem, 0) ||
                             text == ItemText(lstTriggerMode, kSmartKeyboardItem, 1);
  if (smartKeyboard && Form2) ShowModalDialog(Form2);
}
