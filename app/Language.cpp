// Puts the language tables' texts into the main window.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QWidget>

#include "app/Language.h"

namespace qv {

namespace {

void SetCaption(QWidget* control, const QString& text) {
  if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  }
}

void SetCaption(QWidget* form, const QString& name, Row row, int language) {
  if (auto* control = form->findChild<QWidget*>(name)) SetCaption(control, Text(row, language));
}

struct CaptionHolder {
  Row row;
  const char* name;
};

// Captions outside this table (Label1, "MODBUS RTU", "(ms)", the hidden boxes ...) keep their
// designed text; the per-channel captions follow below.
constexpr CaptionHolder kCaptionHolders[] = {
    {msgConnect, "GroupBox2"},
    {msgConnect, "Button1"},
    {msgRelease, "Button2"},
    {msgDeviceModel, "Label20"},
    {msgPort, "Label2"},
    {msgStatus, "Label11"},
    {msgAutoRecord, "CheckBox9"},
    {msgRepowerNote, "Label12"},
    {msgLowSpeed, "CheckBox8"},
    {msgNoHandshake, "CheckBox7"},
    {msgRecordOptions, "GroupBox1"},
    {msgFileList, "Label7"},
    {msgAudioLength, "Label9"},
    {msgRecorded, "Label5"},
    {msgRecordAll, "Button9"},
    {msgStopRecord, "Button3"},
    {msgPlayTest, "GroupBox3"},
    {msgPlaySingle, "Button11"},
    {msgPlaySegment, "Button10"},
    {msgWorkMode, "GroupBox4"},
    {msgBaudRate, "Label8"},
    {msgDeviceId, "Label6"},
    {msgOpenStopAll, "CheckBox6"},
    {msgUnified, "RadioButton1"},
    {msgPerChannel, "RadioButton2"},
    {msgTriggerMode, "Label4"},
    {msgNoSampleWhilePlaying, "CheckBox1"},
    {msgPriority, "CheckBox4"},
    {msgWireless, "CheckBox10"},
    {msgTrSampling, "CheckBox11"},
    {msgSet, "Button6"},
    {msgReadConfig, "Button8"},
    {msgPerChannelGroup, "GroupBox5"},
};

// Refilling is a change of content, not a choice of the user: no change rule may run. Adding to
// an empty list selects item 0, and clear() keeps a typed text when nothing was selected;
// setCurrentIndex(-1) undoes both, leaving no selection and an empty text.
void Refill(QComboBox* box, const QStringList& items) {
  if (box == nullptr) return;
  const QSignalBlocker blocker(box);
  box->clear();
  box->addItems(items);
  box->setCurrentIndex(-1);
}

}  // namespace

void ApplyLanguage(QWidget* formMain) { ApplyLanguage(formMain, LanguageIndex); }

void ApplyLanguage(QWidget* formMain, int language) {
  if (formMain == nullptr) return;

  formMain->setWindowTitle(Text(msgTitle, language) + Text(msgVersion, language));

  for (const CaptionHolder& holder : kCaptionHolders) {
    SetCaption(formMain, QLatin1String(holder.name), holder.row, language);
  }
  for (int n = 1; n <= 8; ++n) {
    const QString number = QString::number(n);
    SetCaption(formMain, QStringLiteral("GroupBox") + QString::number(n + 5),
               static_cast<Row>(msgChannel1 + n - 1), language);
    SetCaption(formMain, QStringLiteral("CheckBoxPlayNoKey") + number, msgNoSampleWhilePlaying,
               language);
    SetCaption(formMain, QStringLiteral("CheckBox_Stop") + number, msgPriority, language);
    SetCaption(formMain, QStringLiteral("OPEN_STOP") + number, msgOpenStop, language);
  }

  Refill(formMain->findChild<QComboBox*>(QStringLiteral("ComboBox5")),
         Items(lstPowerMode, language));
  Refill(formMain->findChild<QComboBox*>(QStringLiteral("ComboBox2")),
         Items(lstTriggerMode, language));
  const QStringList roadModes = Items(lstRoadMode, language);
  for (int n = 1; n <= 8; ++n) {
    Refill(formMain->findChild<QComboBox*>(QStringLiteral("ComboBoxRoad") + QString::number(n)),
           roadModes);
  }
}

}  // namespace qv
