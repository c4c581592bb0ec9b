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

// The program shows English for its whole run; nothing changes this.
inline constexpr std::uint8_t LanguageIndex = 1;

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
