// Language tables: every caption of the main window that exists in more than one language, the
// status texts of Label1, one message and the items of the power, trigger and channel-mode lists.
// Plain texts, no window: the command line reads the item texts too.
//
// Column 0 is Chinese, 1 English, 2 Japanese. Only columns 0 and 1 exist in every row; a
// column a row does not have (or an unknown one) gives the English text, so no language value
// can read past a row.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace qv {

// The two languages the window can show: the columns every row has.
enum Language : std::uint8_t { kChinese = 0, kEnglish = 1 };

// The program-wide column of Text(r), ItemText(list, i) and Items(list): English unless the
// window's user chose Chinese. The command line never changes it.
std::uint8_t LanguageIndex();
// Takes kChinese or kEnglish; anything else is refused and changes nothing.
bool SetLanguageIndex(int language);

// "zh" and "en", the names the command line and the user use.
QString LanguageName(int language);
// kChinese for "zh", kEnglish for "en" (any case); -1 for anything else.
int LanguageFromName(const QString& name);

enum Row : std::uint8_t {
  msgVersion,  // one text for every language
  msgTitle,
  msgConnect,
  msgRelease,
  msgDeviceModel,
  msgPort,
  msgStatus,
  msgAutoRecord,
  msgRepowerNote,
  msgLowSpeed,
  msgNoHandshake,
  msgRecordOptions,
  msgFileList,
  msgAudioLength,
  msgRecorded,
  msgRecordAll,
  msgStopRecord,
  msgRecordDone,
  msgPlayTest,
  msgPlaySingle,
  msgPlaySegment,
  msgWorkMode,
  msgBaudRate,
  msgDeviceId,
  msgOpenStopAll,
  msgOpenStop,
  msgUnified,
  msgPerChannel,
  msgTriggerMode,
  msgNoSampleWhilePlaying,
  msgPriority,
  msgWireless,
  msgTrSampling,
  msgSet,
  msgSetDone,
  msgReadConfig,
  msgPerChannelGroup,
  msgChannel1,
  msgChannel2,
  msgChannel3,
  msgChannel4,
  msgChannel5,
  msgChannel6,
  msgChannel7,
  msgChannel8,
  msgNotConnected,
  msgSearch,
  msgAttempt,
  msgConnected,
  msgPortError,
  RowCount
};

// Text of row r in LanguageIndex, or in the given column.
QString Text(Row r);
QString Text(Row r, int language);

// Drop-down lists whose items come from the tables. Item i is selection index i, which the
// settings file stores and Set sends, so the item order must not change.
enum ItemList : std::uint8_t {
  lstPowerMode,    // ComboBox5, 4 items
  lstTriggerMode,  // ComboBox2, 16 items
  lstRoadMode      // ComboBoxRoad1 ... ComboBoxRoad8, 8 items
};

int ItemCount(ItemList list);
// Empty for an item number outside the list.
QString ItemText(ItemList list, int item);
QString ItemText(ItemList list, int item, int language);
QStringList Items(ItemList list);
QStringList Items(ItemList list, int language);

}  // namespace qv
