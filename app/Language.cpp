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

// Only group boxes, buttons and labels take a caption. A control of any other type keeps its text.
void SetCaption(QWidget* control, const QString& text) {
  if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  }
}

// A name with no such child in the form is skipped, so a missing control is no error.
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

// The rows Label1 shows.
constexpr Row kStatusRows[] = {msgNotConnected, msgSearch,    msgAttempt,    msgConnected,
                               msgPortError,    msgRecordAll, msgRecordDone, msgStopRecord};

// These are the lists ApplyLanguage refills. removeAll drops names the form lacks, so callers only
// get boxes that exist.
QList<QComboBox*> RefilledLists(QWidget* formMain) {
  QList<QComboBox*> lists = {formMain->findChild<QComboBox*>(QStringLiteral("ComboBox5")),
                             formMain->findChild<QComboBox*>(QStringLiteral("ComboBox2"))};
  for (int n = 1; n <= 8; ++n)
    lists << formMain->findChild<QComboBox*>(QStringLiteral("ComboBoxRoad") + QString::number(n));
  lists.removeAll(nullptr);
  return lists;
}

}  // namespace

void ApplyLanguage(QWidget* formMain) { ApplyLanguage(formMain, LanguageIndex()); }

void SwitchLanguage(QWidget* formMain, int language) {
  if (formMain == nullptr) return;
  struct Kept {
    QComboBox* box;
    int index;
    QString text;
    bool typed;  // the text is not the selected item's
  };
  QList<Kept> kept;
  for (QComboBox* box : RefilledLists(formMain)) {
    const int index = box->currentIndex();
    const QString text = box->currentText();
    // typed is true when nothing is selected or the shown text differs from the selected item,
    // e.g. item 2 selected while the user has typed over its text.
    kept.append({box, index, text, index < 0 || text != box->itemText(index)});
  }
  auto* status = formMain->findChild<QLabel*>(QStringLiteral("Label1"));
  // RowCount stands for "no known status". A status text in either language is recognised, and the
  // loop keeps the last row that matches.
  Row statusRow = RowCount;
  if (status != nullptr) {
    for (Row row : kStatusRows)
      if (status->text() == Text(row, kChinese) || status->text() == Text(row, kEnglish))
        statusRow = row;
  }

  // Refilling clears every list's selection and text, which is why they were saved beforehand.
  ApplyLanguage(formMain, language);

  for (const Kept& k : kept) {
    const QSignalBlocker blocker(k.box);
    // The index comes back only if the new list is long enough. The typed text is set after it, so
    // the selection does not overwrite it.
    if (k.index >= 0 && k.index < k.box->count()) k.box->setCurrentIndex(k.index);
    if (k.typed) k.box->setEditText(k.text);
  }
  // status is not null here, because statusRow only changes inside the null check.
  if (statusRow != RowCount) status->setText(Text(statusRow, language));
}

void ApplyLanguage(QWidget* formMain, int language) {
  if (formMain == nullptr) return;

  // The title text is followed directly by the version text, with no separator between them.
  formMain->setWindowTitle(Text(msgTitle, language) + Text(msgVersion, language));

  for (const CaptionHolder& holder : kCaptionHolders) {
    SetCaption(formMain, QLatin1String(holder.name), holder.row, language);
  }
  for (int n = 1; n <= 8; ++n) {
    const QString number = QString::number(n);
    // Channel n's group box is GroupBox(n+5), e.g. channel 1 in GroupBox6 and channel 8 in
    // GroupBox13. Its row is msgChannel1 + n - 1, which needs the eight channel rows to be
    // consecutive in Row.
    SetCaption(formMain, QStringLiteral("GroupBox") + QString::number(n + 5),
               static_cast<Row>(msgChannel1 + n - 1), language);
    SetCaption(formMain, QStringLiteral("CheckBoxPlayNoKey") + number, msgNoSampleWhilePlaying,
               language);
    SetCaption(formMain, QStringLiteral("CheckBox_Stop") + number, msgPriority, language);
    SetCaption(formMain, QStringLiteral("OPEN_STOP") + number, msgOpenStop, language);
  }

  // The language choice shows the language shown; setting it is no choice of the user.
  if (auto* choice = formMain->findChild<QComboBox*>(QStringLiteral("ComboBoxLang"));
      choice != nullptr && (language == kChinese || language == kEnglish)) {
    const QSignalBlocker blocker(choice);
    // The language value is used directly as the item index, and only 0 and 1 get this far.
    choice->setCurrentIndex(language);
  }

  Refill(formMain->findChild<QComboBox*>(QStringLiteral("ComboBox5")),
         Items(lstPowerMode, language));
  Refill(formMain->findChild<QComboBox*>(QStringLiteral("ComboBox2")),
         Items(lstTriggerMode, language));
  // One list is built once and shared by all eight channel boxes.
  const QStringList roadModes = Items(lstRoadMode, language);
  for (int n = 1; n <= 8; ++n) {
    Refill(formMain->findChild<QComboBox*>(QStringLiteral("ComboBoxRoad") + QString::number(n)),
           roadModes);
  }
}

}  // namespace qv
