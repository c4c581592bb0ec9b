#include "app/Recorder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "app/Language.h"
#include "app/Paths.h"
#include "app/RegularFile.h"
#include "app/Settings.h"
#include "config/SetConfiguration.h"
#include "config/Unit2.h"
#include "config/Unit3.h"
#include "download/AudioFile.h"
#include "download/PlayTest.h"
#include "link/Connection.h"
#include "link/Frames.h"
#include "link/Sub_uart.h"
#include "ui_Recorder.h"

using namespace qv;

TForm_main* Form_main = nullptr;

namespace {

constexpr int kClientHeight = 540;
// Outer width minus client width: the frame the designed widths were measured with.
constexpr int kFrameAllowance = 8;

// Trigger-mode item that opens the keypad map window, in every language.
constexpr int kSmartKeyboardItem = 11;

}  // namespace

// Marks a handler that waits (and so lets other handlers run inside it): a close or a release
// asked for meanwhile is carried out once the last such handler has returned.
class OperationScope {
 public:
  explicit OperationScope(TForm_main* w) : w_(w) { ++w_->busy_; }
  ~OperationScope() {
    if (--w_->busy_ == 0) w_->OperationsEnded();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  TForm_main* w_;
};

TForm_main::TForm_main(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::Form_main>()),
      session_(std::make_unique<Session>(ProcessPort(), clock_)) {
  ui_->setupUi(this);
  resize(kWidthFull - kFrameAllowance, kClientHeight);
  batch_ = std::make_unique<BatchRecording>(*session_, static_cast<BatchObserver&>(*this));

  // These lists show a text but select no item until the settings pick one, so that a stored
  // "-1" leaves the designed text in place.
  const std::pair<QComboBox*, QString> designed[] = {{ui_->ComboBoxTYPE, QStringLiteral("RS10型")},
                                                     {ui_->ComboBox4, QStringLiteral("9600 BPS")},
                                                     {ui_->ComboBox3, QStringLiteral("1")}};
  for (const auto& [box, text] : designed) {
    box->setCurrentIndex(-1);
    box->setEditText(text);
  }

  Timer1.setInterval(100);
  connect(&Timer1, &QTimer::timeout, this, &TForm_main::Timer1Timer);
  Timer1.start();
  Timer2.setInterval(1000);
  connect(&Timer2, &QTimer::timeout, this, &TForm_main::Timer2Timer);
  connect(ui_->CheckBox9, &QCheckBox::toggled, this, [this](bool) { CheckBox9Click(); });
  connect(ui_->Button11, &QPushButton::clicked, this, &TForm_main::Button11Click);
  connect(ui_->Button10, &QPushButton::clicked, this, &TForm_main::Button10Click);

  connect(ui_->Button1, &QPushButton::clicked, this, &TForm_main::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm_main::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TForm_main::Button3Click);
  connect(ui_->Button9, &QPushButton::clicked, this, &TForm_main::Button9Click);
  connect(ui_->Button6, &QPushButton::clicked, this, &TForm_main::Button6Click);
  connect(ui_->Button8, &QPushButton::clicked, this, &TForm_main::Button8Click);
  connect(ui_->CheckBox1, &QCheckBox::toggled, this, [this](bool) { CheckBox1Click(); });
  for (int n = 1; n <= 8; ++n) {
    auto* box = findChild<QCheckBox*>(QStringLiteral("CheckBoxPlayNoKey%1").arg(n));
    connect(box, &QCheckBox::toggled, this, [this, n](bool) { CheckBoxPlayNoKeyClick(n); });
  }
  connect(ui_->FileListBox1, &QListWidget::currentRowChanged, this,
          &TForm_main::FileListBox1Change);
  // The user's own choice of port (from the list or typed) is saved, even over portOverride.
  connect(ui_->ComboBox1, qOverload<int>(&QComboBox::activated), this,
          [this](int) { portKept_.reset(); });
  if (ui_->ComboBox1->lineEdit())
    connect(ui_->ComboBox1->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString&) { portKept_.reset(); });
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
  connect(ui_->ComboBoxLang, qOverload<int>(&QComboBox::activated), this,
          &TForm_main::ComboBoxLangChange);
  if (ui_->ComboBox2->lineEdit()) ui_->ComboBox2->lineEdit()->installEventFilter(this);
  ui_->ComboBox2->installEventFilter(this);

  Session* link = session_.get();
  connect(link, &Session::handshakeReply, this, &TForm_main::HandshakeReply);
  connect(link, &Session::configReply, this, &TForm_main::DecodeConfigReply);
  connect(link, &Session::reportByte, this, &TForm_main::ReportByte);
  // Key positions and remote key codes go to the keypad and wireless windows, which listen to
  // the session themselves; so does the key-table read.
  connect(link, &Session::linkProblem, this, &TForm_main::LinkProblem);

  // Until the first activation the file list shows the current directory.
  ShowFileList(QDir::currentPath());
}

TForm_main::~TForm_main() {
  // Nothing the link reports may reach a window that is going.
  session_->disconnect(this);
}

void TForm_main::SetOuterWidth(int outerWidth) { resize(outerWidth - kFrameAllowance, height()); }

void TForm_main::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    QTimer::singleShot(0, this, &TForm_main::FormActivate);
  }
}

void TForm_main::closeEvent(QCloseEvent* event) {
  if (busy_ > 0) {
    // A handler is waiting inside this window: ask it to stop, close when it has returned.
    event->ignore();
    closePending_ = true;
    Button3Click();
    return;
  }
  if (FormClose())
    event->accept();
  else
    event->ignore();
}

void TForm_main::OperationsEnded() {
  if (releasePending_) {
    releasePending_ = false;
    Button2Click();
  }
  if (closePending_) {
    closePending_ = false;
    QTimer::singleShot(0, this, &QWidget::close);
  }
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
  if (!languageRead_) {
    // The first captions are already in the language kept, or in the one given for this run.
    languageRead_ = true;
    storedLanguage_ = LoadLanguageSetting(SettingsPath());
    if (!languageForRun_) SetLanguageIndex(storedLanguage_);
  }
  // The language step refills three kinds of lists and clears their selections. After one of
  // our dialogs the user's choices since start-up stay: the selections are put back and the
  // settings are not loaded again.
  if (settingsLoaded_)
    SwitchLanguage(this, LanguageIndex());
  else
    ApplyLanguage(this);
  RefreshPortList();
  if (!ShowFileList(AudioFolder())) {
    ShowErrorBox(QStringLiteral("File not found"));
    return;  // the rest of the activation does not run
  }
  if (!settingsLoaded_) {
    settingsLoaded_ = true;
    LoadSettingsFile();
    if (!portOverride.isEmpty()) {
      portKept_ = ui_->ComboBox1->currentText();
      ui_->ComboBox1->setEditText(portOverride);
    }
    return;
  }
  SetOuterWidth(ui_->RadioButton1->isChecked() ? kWidthUnified : kWidthFull);
  ShowNotConnected();
}

void TForm_main::LoadSettingsFile() {
  const QString path = SettingsPath();
  LoadMainSettings(this, path);
  // The width follows the radio keys before the per-channel keys load.
  SetOuterWidth(ui_->RadioButton1->isChecked() ? kWidthUnified : kWidthFull);
  LoadChannelSettings(this, path);
  ShowNotConnected();
  if (Form2) Form2->SetStoredRows(LoadKeypadSettings(path));
}

bool TForm_main::SaveSettingsFile(QString* error) {
  QMap<QString, QString> instead;
  if (portKept_) instead.insert(QStringLiteral("COM"), *portKept_);
  return SaveSettings(SettingsPath(), this, Form2 ? Form2->StoredRows() : std::vector<KeypadRow>(),
                      storedLanguage_, error, instead);
}

void TForm_main::ComboBoxLangChange(int language) {
  if (!SetLanguageIndex(language)) return;
  storedLanguage_ = language;
  SwitchLanguage(this, language);
}

void TForm_main::UseLanguageForThisRun(int language) {
  languageForRun_ = SetLanguageIndex(language);
}

void TForm_main::ShowNotConnected() {
  // The status must not claim "not connected" while the port is open.
  if (!session_->IsOpen()) ui_->Label1->setText(Text(msgNotConnected));
}

bool TForm_main::FormClose() {
  QString error;
  if (SaveSettingsFile(&error)) return true;
  // The user can always quit: after one refused save, which the error box told, the next
  // close closes all the same (having tried to save once more).
  if (saveRefused_) return true;
  saveRefused_ = true;
  ShowErrorBox(error);
  return false;
}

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
    // A port this user may not open is still listed as it is: connecting says why it fails.
    if (r == ProbeFree || r == ProbeNoPermission) ports << name;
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
  QStringList names;
  // Normal files only: a link to a FIFO or a device is listed as a file, and opening it would
  // hang the window.
  for (const QString& name :
       dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
    if (IsRegularFile(dir.absoluteFilePath(name))) names << name;
  ui_->FileListBox1->addItems(names);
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
  OperationScope scope(this);
  ui_->Label13->clear();
  if (ui_->ComboBoxTYPE->currentText() == QLatin1String("KXA200")) {
    ui_->CheckBox11->show();
    ui_->CheckBox10->hide();
  } else {
    ui_->CheckBox11->hide();
    ui_->RadioButton1->setEnabled(true);
  }
  ConnectRequest request;
  request.port = ui_->ComboBox1->currentText();
  request.baud = ui_->CheckBox8->isChecked() ? 9600 : 115200;
  request.recordAfter = ui_->CheckBox9->isChecked();
  if (ConnectModule(*session_, request, *this) == ConnectOutcome::PortError)
    ui_->Label1->setText(Text(msgPortError));
}

void TForm_main::PortOpened() {
  const QString port = ui_->ComboBox1->currentText();
  ui_->Label1->setText(Text(msgSearch));
  ui_->Button1->setEnabled(false);
  ui_->Button2->setEnabled(true);
  ui_->CheckBox2->setEnabled(port != QLatin1String("COM1") && port != QLatin1String("COM2"));
}

void TForm_main::HandshakeSent() {
  if (!ui_->CheckBox7->isChecked()) return;
  // "No Return": the operations at once, whether a reply comes or not.
  ui_->Label1->setText(Text(msgAttempt));
  SetOperationsEnabled(true);
  ui_->ComboBox2->setEnabled(true);
}

bool TForm_main::ConnectCancelled() { return releasePending_ || closePending_; }

void TForm_main::RecordAfterConnect() { Button9Click(); }

void TForm_main::ConnectEnding() { MeasureFileList(); }

void TForm_main::Button2Click() {
  if (busy_ > 0) {
    // Stop what runs first; the release follows as soon as it has ended.
    Button3Click();
    releasePending_ = true;
    return;
  }
  Button3Click();
  ReleaseModule(*session_);
  ui_->Label1->setText(Text(msgNotConnected));
  ui_->Label13->clear();
  ui_->Button1->setEnabled(true);
  ui_->Button2->setEnabled(false);
  SetOperationsEnabled(false);
  ui_->CheckBox9->setChecked(false);
}

void TForm_main::CheckBox2Click() {
  OperationScope scope(this);
  if (!session_->SwitchToHighSpeed(ui_->ComboBox1->currentText())) {
    // The line is closed now: not "connected" any more. The cause is in the log.
    ui_->Label1->setText(Text(msgPortError));
    ui_->Button1->setEnabled(true);
  }
}

void TForm_main::Timer1Timer() {
  Timer1.stop();
  session_->PollTick();
  Timer1.start();
}

void TForm_main::HandshakeReply(uint8_t version) {
  if (version >= 0x17) ui_->CheckBox10->setEnabled(true);
  const QString model = ui_->ComboBoxTYPE->currentText();
  if (version >= 0x18 && (model == QLatin1String("KXA100") || model == QLatin1String("RT10")))
    ui_->CheckBox11->show();
  if (session_->BatchState == 0) {
    ui_->Label1->setText(Text(msgConnected));
    SetOperationsEnabled(true);
    ui_->ComboBox2->setEnabled(true);
  }
}

void TForm_main::AppendMemoLine(const QString& line) {
  QPlainTextEdit* memo = ui_->Memo;
  memo->moveCursor(QTextCursor::End);
  memo->insertPlainText(line);
  memo->insertPlainText(QStringLiteral("\n"));
}

void TForm_main::ReportByte(uint8_t b) { AppendMemoLine(QString::fromStdString(HexText(&b, 1))); }

void TForm_main::LinkProblem(const QString& cause) {
  // Batch mode retries a port every second: say it once, not once a second.
  if (cause == lastProblem_ && session_->BatchState != 0) return;
  lastProblem_ = cause;
  AppendMemoLine(cause);
}

// ---------------------------------------------------------------- configuration

void TForm_main::CheckBox1Click() {
  // No sampling while playing rules out priority play.
  if (ui_->CheckBox1->isChecked()) {
    ui_->CheckBox4->setChecked(false);
    ui_->CheckBox4->setEnabled(false);
  } else {
    ui_->CheckBox4->setEnabled(true);
  }
}

void TForm_main::CheckBoxPlayNoKeyClick(int channel) {
  auto* noKey = findChild<QCheckBox*>(QStringLiteral("CheckBoxPlayNoKey%1").arg(channel));
  auto* stop = findChild<QCheckBox*>(QStringLiteral("CheckBox_Stop%1").arg(channel));
  if (noKey->isChecked()) {
    stop->setChecked(false);
    stop->setEnabled(false);
  } else {
    stop->setEnabled(true);
  }
}

ConfigControls TForm_main::ReadConfigControls() const {
  ConfigControls c;
  c.baudText = ui_->ComboBox4->currentText();
  c.idText = ui_->ComboBox3->currentText();
  c.parityIndex = ui_->ComboBox6->currentIndex();
  c.modbus = ui_->CheckBox3->isChecked();
  c.powerIndex = ui_->ComboBox5->currentIndex();
  c.openStopAll = ui_->CheckBox6->isChecked();
  c.unified = ui_->RadioButton1->isChecked();
  c.triggerIndex = ui_->ComboBox2->currentIndex();
  c.triggerText = ui_->ComboBox2->currentText();
  c.noSampleWhilePlaying = ui_->CheckBox1->isChecked();
  c.priority = ui_->CheckBox4->isChecked();
  c.wireless = ui_->CheckBox10->isChecked();
  c.trSampling = ui_->CheckBox11->isChecked();
  for (int n = 1; n <= 8; ++n) {
    const auto* road = findChild<QComboBox*>(QStringLiteral("ComboBoxRoad%1").arg(n));
    c.roadIndex[n - 1] = road->currentIndex();
    c.roadText[n - 1] = road->currentText();
    c.playNoKey[n - 1] =
        findChild<QCheckBox*>(QStringLiteral("CheckBoxPlayNoKey%1").arg(n))->isChecked();
    c.stop[n - 1] = findChild<QCheckBox*>(QStringLiteral("CheckBox_Stop%1").arg(n))->isChecked();
    c.openStop[n - 1] = findChild<QCheckBox*>(QStringLiteral("OPEN_STOP%1").arg(n))->isChecked();
  }
  c.model = ui_->ComboBoxTYPE->currentText();
  c.deviceVersion = session_->DeviceVersion;
  c.paramText = ui_->Edit2->text();
  return c;
}

SetResult::Outcome TForm_main::Button6Click() {
  OperationScope scope(this);
  SetRequest request;
  request.controls = ReadConfigControls();
  if (Form2) {
    request.keypadRows = Form2->MapRows();
    request.keypad = Form2->Tables;
  }
  if (request.controls.wireless && Form3) request.keys = Form3->KeyRows();
  // Nothing else goes to the module while Set writes and reads back.
  QPushButton* const fenced[] = {ui_->Button6, ui_->Button8, ui_->Button9};
  bool wasEnabled[3];
  for (int i = 0; i < 3; ++i) {
    wasEnabled[i] = fenced[i]->isEnabled();
    fenced[i]->setEnabled(false);
  }
  const SetOutcome outcome = RunSet(*session_, request);
  for (int i = 0; i < 3; ++i) fenced[i]->setEnabled(wasEnabled[i]);

  if (outcome.keypadRebuilt && Form2) Form2->MapBuilt(outcome.keypad);
  for (const QString& note : outcome.notes) AppendMemoLine(note);
  const SetResult& result = outcome.result;
  const bool batch = ui_->CheckBox9->isChecked();  // batch mode shows no box but a refusal
  switch (result.outcome) {
    case SetResult::Outcome::Refused:
      ShowErrorBox(result.message);  // nothing was sent
      break;
    case SetResult::Outcome::Done:
      if (!result.eraseConfirmed)
        AppendMemoLine(
            QStringLiteral("Set: the module did not confirm the erase of the "
                           "configuration sector; every byte written reads back "
                           "right."));
      if (!batch) ShowInfoBox(Text(msgSetDone));
      break;
    case SetResult::Outcome::NotWritten:
      AppendMemoLine(QStringLiteral("Set not written: %1").arg(result.message));
      if (!batch)
        ShowErrorBox(QStringLiteral("The configuration was not written: %1.").arg(result.message));
      break;
    case SetResult::Outcome::NoAnswer:
    case SetResult::Outcome::Mismatch:
      AppendMemoLine(QStringLiteral("Set not confirmed: %1").arg(result.message));
      if (!batch)
        ShowErrorBox(QStringLiteral("The configuration is not confirmed: %1. The module may "
                                    "hold a part of it only: Set again.")
                         .arg(result.message));
      break;
  }
  return result.outcome;
}

void TForm_main::ShowInfoBox(const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), text, QMessageBox::Ok);
  box.exec();
}

void TForm_main::Button8Click() {
  RequestConfigReadBack(*session_);
  const int asked = ++configReads_;
  configAnswered_ = false;
  QTimer::singleShot(kConfigReadAnswerMs, this, [this, asked] {
    if (asked == configReads_ && !configAnswered_)
      AppendMemoLine(QStringLiteral("Read Set: the module did not answer within %1 s; a reply "
                                    "that comes later still fills in the controls.")
                         .arg(kConfigReadAnswerMs / 1000));
  });
}

void TForm_main::DecodeConfigReply(const QByteArray& five) {
  configAnswered_ = true;
  const ConfigReadBack back =
      qv::DecodeConfigReply(reinterpret_cast<const uint8_t*>(five.constData()),
                            ui_->ComboBoxTYPE->currentText(), session_->DeviceVersion);
  if (!back.baudText.isEmpty()) {
    const int i = ui_->ComboBox4->findText(back.baudText);
    if (i >= 0)
      ui_->ComboBox4->setCurrentIndex(i);
    else
      ui_->ComboBox4->setEditText(back.baudText);
  }
  const int id = ui_->ComboBox3->findText(back.idText);
  if (id >= 0)
    ui_->ComboBox3->setCurrentIndex(id);
  else
    ui_->ComboBox3->setEditText(back.idText);
  // Selecting from code runs no rule.
  ui_->ComboBox2->setCurrentIndex(back.triggerIndex < ui_->ComboBox2->count() ? back.triggerIndex
                                                                              : -1);
  ui_->CheckBox1->setChecked(back.noSampleWhilePlaying);
  if (back.powerIndex >= 0 && back.powerIndex < ui_->ComboBox5->count())
    ui_->ComboBox5->setCurrentIndex(back.powerIndex);
}

// ---------------------------------------------------------------- file list and recording

QString TForm_main::FilePath(int index) const {
  return fileListFolder + QLatin1Char('/') + ui_->FileListBox1->item(index)->text();
}

void TForm_main::MeasureFileList() {
  const int n = ui_->FileListBox1->count();
  FileLengths.assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) FileLengths[static_cast<size_t>(i)] = AudioLengthMs(FilePath(i));
  if (n > 0) ui_->FileListBox1->setCurrentRow(0);
  FileListBox1Change();
}

void TForm_main::FileListBox1Change() {
  const int i = ui_->FileListBox1->currentRow();
  // No selection, or a file measured after the last connect: nothing to show.
  if (i < 0 || static_cast<size_t>(i) >= FileLengths.size())
    ui_->Edit3->clear();
  else
    ui_->Edit3->setText(QString::number(FileLengths[static_cast<size_t>(i)]));
}

void TForm_main::Button9Click() {
  if (recording_) return;  // one recording at a time, also from a stray click while stopping
  OperationScope scope(this);
  recording_ = true;
  RecordingRequest request;
  const int n = ui_->FileListBox1->count();
  for (int i = 0; i < n; ++i) {
    const uint32_t length =
        static_cast<size_t>(i) < FileLengths.size() ? FileLengths[static_cast<size_t>(i)] : 0;
    request.files.push_back(RecordingFile{FilePath(i), ui_->FileListBox1->item(i)->text(), length});
  }
  request.model = ui_->ComboBoxTYPE->currentText();
  request.lowSpeed = ui_->CheckBox8->isChecked();
  request.batch = recordingBatch_ = ui_->CheckBox9->isChecked();
  request.pace = !request.batch;  // batch mode neither plays nor waits for the playing time

  ContinuousRecording recording(*session_, *this);
  const RecordingResult result = recording.Run(request);
  recording_ = false;
  MediaPlayer1.Stop();

  // Enabled again after any ending, as long as there is a module to record into.
  ui_->Button9->setEnabled(session_->IsOpen() && !releasePending_);
  if (request.batch) return;
  if (result.writeFailures > 0) {
    // The frames did not reach the module: say so instead of claiming success.
    ui_->Label1->setText(Text(msgPortError));
    AppendMemoLine(QStringLiteral("Recording not complete: %1. The module's memory is "
                                  "incomplete; connect again and record again.")
                       .arg(result.firstWriteFailure));
    return;
  }
  if (result.ending == RecordingResult::Ending::ModuleStopped) {
    ui_->Label1->setText(Text(msgPortError));
    AppendMemoLine(ModuleStoppedText(result.stoppedAt));
    return;
  }
  ui_->Label1->setText(Text(msgRecordDone));
}

void TForm_main::Button3Click() {
  session_->StopFlag = 1;
  MediaPlayer1.Stop();
  // A running recording enables it itself once it has ended.
  if (!recording_) ui_->Button9->setEnabled(true);
  ui_->Label1->setText(Text(msgStopRecord));
}

void TForm_main::RecordingStarting() { ui_->Label1->setText(Text(msgRecordAll)); }

RecordingObserver::ConfigStep TForm_main::SetBeforeDownload() {
  switch (Button6Click()) {
    case SetResult::Outcome::Done:
      ui_->Label1->setText(QString::fromLatin1(kBatchRecording));
      return ConfigStep::Confirmed;
    case SetResult::Outcome::Refused:
      // A module must not leave the line with its audio but without its configuration: batch
      // mode ends here, and the error box has said why.
      ui_->CheckBox9->setChecked(false);
      return ConfigStep::Refused;
    default:
      // The log says why; the module is sought again and written afresh.
      ui_->Label1->setText(QString::fromLatin1(kBatchSeeking));
      return ConfigStep::NotConfirmed;
  }
}

// ---------------------------------------------------------------- batch recording

void TForm_main::CheckBox9Click() {
  if (ui_->CheckBox9->isChecked()) {
    Timer2.start();
    batch_->Start();
    return;
  }
  Button3Click();
  Timer2.stop();
  session_->BatchState = 0;
  if (busy_ > 0) {
    // A recording runs: it stops at its next block; the port goes once it has ended.
    releasePending_ = true;
    return;
  }
  ui_->Label1->setText(Text(msgNotConnected));
  ui_->Label13->clear();
  ui_->Button1->setEnabled(true);
  ui_->Button2->setEnabled(false);
  ui_->Button9->setEnabled(false);
  ui_->Button3->setEnabled(false);
  ui_->Button6->setEnabled(false);
  ui_->Button8->setEnabled(false);
  ReleaseModule(*session_);
}

void TForm_main::Timer2Timer() {
  OperationScope scope(this);
  Timer2.stop();
  batch_->Tick(ui_->ComboBox1->currentText(), ui_->CheckBox9->isChecked());
  if (ui_->CheckBox9->isChecked()) Timer2.start();
}

void TForm_main::BatchStatus(const QString& text) { ui_->Label1->setText(text); }

void TForm_main::BatchPortOpened() {
  ui_->Button1->setEnabled(false);
  ui_->Button2->setEnabled(true);
  MeasureFileList();
}

void TForm_main::BatchRecord() { Button9Click(); }

// ---------------------------------------------------------------- play tests

void TForm_main::Button11Click() {
  QListWidget* list = ui_->FileListBox1;
  const int selected = list->currentRow();
  PlayListItem(*session_, selected);
  // Past the last file the list is left without a selection.
  list->setCurrentRow(selected + 1 < list->count() ? selected + 1 : -1);
}

void TForm_main::Button10Click() {
  QString error;
  if (!PlaySegmentNumber(*session_, ui_->Edit2->text(), &error) && !error.isEmpty())
    ShowErrorBox(error);  // nothing was sent
}

void TForm_main::RecordingRunning() {
  ui_->Memo->clear();
  ui_->Button9->setEnabled(false);
}

void TForm_main::LogLine(const QString& line) { AppendMemoLine(line); }

void TForm_main::Progress(uint32_t percent) {
  ui_->Label10->setText(QString::number(percent) + QStringLiteral(" %"));
}

void TForm_main::FileStarting(int index) {
  ui_->FileListBox1->setCurrentRow(index);
  MediaPlayer1.Close();
  MediaPlayer1.SetFileName(FilePath(index));
  MediaPlayer1.Open();  // a file it cannot play is only silent
  MediaPlayer1.Rewind();
  if (!recordingBatch_) MediaPlayer1.Play();
}

void TForm_main::FileSelected(int index) {
  // Past the last file the list is left without a selection.
  ui_->FileListBox1->setCurrentRow(index < ui_->FileListBox1->count() ? index : -1);
  FileListBox1Change();
}

void TForm_main::Refused(const QString&, const QString& message, const QString& reason) {
  AppendMemoLine(QStringLiteral("Not recorded: %1 (qv_cli convert turns it into a file the module "
                                "plays)")
                     .arg(reason));
  QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), message, QMessageBox::Ok, this);
  box.exec();
}

void TForm_main::ComboBox2Change() {
  const int i = ui_->ComboBox2->currentIndex();
  const QString text = ui_->ComboBox2->currentText();
  const bool smartKeyboard = i == kSmartKeyboardItem ||
                             text == ItemText(lstTriggerMode, kSmartKeyboardItem, 0) ||
                             text == ItemText(lstTriggerMode, kSmartKeyboardItem, 1);
  if (smartKeyboard && Form2) ShowModalDialog(Form2);
}
