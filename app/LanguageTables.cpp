// The language tables: every multi-language text of the window, by row and by list item.
#include "app/LanguageTables.h"

#include <atomic>

namespace qv {
namespace {

// Read by the command line's threads, written only by the window's.
std::atomic<std::uint8_t> languageIndex{kEnglish};

// Columns of a row; nullptr where the row has no such column. Constant data: nothing to build
// at start-up and nothing to release at exit.
struct RowTexts {
  // Checked at compile time against the entry's position, so kRows[r] is always the entry for r.
  Row row;
  // zh and en are present in every entry. ja is nullptr in most rows, and Pick then falls back to
  // en.
  const char16_t* zh;
  const char16_t* en;
  const char16_t* ja;
};

// There is one entry per Row value, in enum order, so Text can index the table by row without
// searching.
constexpr RowTexts kRows[] = {
    {msgVersion, u"Ver 6.2", u"Ver 6.2", u"Ver 6.2"},
    {msgTitle, u"Quorvel电子录音软件", u"Quorvel recording software", nullptr},
    {msgConnect, u"连接设备", u"Connect", nullptr},
    {msgRelease, u"释放设备", u"Release device", u"発売デバイス"},
    {msgDeviceModel, u"设备型号:", u"Device:", u"モデル:"},
    {msgPort, u"使用端口:", u"COM :", u"ポート:"},
    {msgStatus, u"连接状态：", u"  Status：", u"ステータス"},
    {msgAutoRecord, u"批量自动录音", u"Auto_record", nullptr},
    {msgRepowerNote, u"改变任何设置，都需重上电！", u"After setting to electricity", nullptr},
    {msgLowSpeed, u"低速", u"LOW BPS", nullptr},
    {msgNoHandshake, u"无握手", u"No Return", nullptr},
    {msgRecordOptions, u"录音选项", u"Recording options", nullptr},
    {msgFileList, u"文件列表:", u"File List:", nullptr},
    {msgAudioLength, u"当前音频长度:", u"Audio length:", nullptr},
    {msgRecorded, u"已录制:", u"Has recorded:", nullptr},
    {msgRecordAll, u"连续录音", u"recording", nullptr},
    {msgStopRecord, u"停止录音", u"STOP", nullptr},
    {msgRecordDone, u"录音完成", u"Ccomplete", nullptr},
    {msgPlayTest, u"放音试验:", u"Play test:", nullptr},
    {msgPlaySingle, u"单个放音", u"Play", nullptr},
    {msgPlaySegment, u"按段放音", u"Play NO.", nullptr},
    {msgWorkMode, u"工作模式设置", u"Set Work Mode", nullptr},
    {msgBaudRate, u"通讯波特率", u"UART/485 BPS", nullptr},
    {msgDeviceId, u"设备ID", u"Device_ID", nullptr},
    {msgOpenStopAll, u"断开立即停止", u"Disconnect Stop", nullptr},
    {msgOpenStop, u"断停", u"Stop", nullptr},
    {msgUnified, u"统一设置", u"Unified set", nullptr},
    {msgPerChannel, u"分路设置", u"Shunt set", nullptr},
    {msgTriggerMode, u"采集方式", u"Signal", nullptr},
    {msgNoSampleWhilePlaying, u"播放不采样", u"Nointerrupt", nullptr},
    {msgPriority, u"抢先", u"priority", nullptr},
    {msgWireless, u"开启无线遥控", u"wireless", nullptr},
    {msgTrSampling, u"T/R采样", u"T/R sampling", nullptr},
    {msgSet, u"设置", u"Set", nullptr},
    {msgSetDone, u"设置完成", u"Complete", nullptr},
    {msgReadConfig, u"读取配置", u"Read Set", nullptr},
    {msgPerChannelGroup, u"分路设置", u"Independent", nullptr},
    {msgChannel1, u"第1路", u"D1", nullptr},
    {msgChannel2, u"第2路", u"D2", nullptr},
    {msgChannel3, u"第3路", u"D3", nullptr},
    {msgChannel4, u"第4路", u"D4", nullptr},
    {msgChannel5, u"第5路", u"D5", nullptr},
    {msgChannel6, u"第6路", u"D6", nullptr},
    {msgChannel7, u"第7路", u"D7", nullptr},
    {msgChannel8, u"第8/9路", u"D8/D9", nullptr},
    {msgNotConnected, u"未连接", u"Not connect", nullptr},
    {msgSearch, u"搜索设备", u"Search", nullptr},
    {msgAttempt, u"试验连接", u"Attempt", nullptr},
    {msgConnected, u"已连接", u"connected", nullptr},
    {msgPortError, u"串口错误", u"Port Error", nullptr},
};

// constexpr so the static_assert can run the check at compile time. A missing, doubled or
// misplaced entry then fails the build.
constexpr bool RowsInEnumOrder() {
  for (int i = 0; i < RowCount; ++i) {
    if (kRows[i].row != i) return false;
  }
  return true;
}
static_assert(sizeof(kRows) / sizeof(kRows[0]) == RowCount, "one entry per row");
static_assert(RowsInEnumOrder(), "entries in the order of Row");

// Pick uses third as the Japanese column, and nullptr or an empty text makes it fall back to
// English.
struct ItemTexts {
  const char16_t* zh;
  const char16_t* en;
  const char16_t* third;
};

// The power list carries a third column, empty in the tables.
constexpr ItemTexts kPowerMode[] = {
    {u"正常模式", u"standard", u""},
    {u"节能1", u"Lowpower1", u""},
    {u"节能2", u"Lowpower2", u""},
    {u"节能3", u"Lowpower3", u""},
};

// The items are in selection-index order and have no third column.
constexpr ItemTexts kTriggerMode[] = {
    {u"闭合播一次(H->L)", u"CLOSE 1 (H->L)", nullptr},
    {u"闭合循环播放(L)", u"CLOSE KEEP(L)", nullptr},
    {u"断开播一次(L->H)", u"OPEN 1 (L->H)", nullptr},
    {u"断开循环播放(H)", u"OPEN KEEP(H)", nullptr},
    {u"触点变化(L<->H)", u"Change(H<->L)", nullptr},
    {u"矩阵键盘", u"Key Board", nullptr},
    {u"二进制码_高", u"binary (H)", nullptr},
    {u"二进制码_低", u"binary (L)", nullptr},
    {u"多路循环播放(L)", u"Multiple cycle", nullptr},
    {u"扩展矩阵键盘", u"Turbo Key Board", nullptr},
    {u"排列组合键盘", u"Key Board2", nullptr},
    {u"智能键盘", u"Key Board3", nullptr},
    {u"双路对射_H", u"custom1", nullptr},
    {u"双路对射_L", u"custom2", nullptr},
    {u"计数器", u"custom3", nullptr},
    {u"连续触发_专", u"custom4", nullptr},
};

// Eight modes are offered to each channel box. The first five match the trigger list's first five.
constexpr ItemTexts kRoadMode[] = {
    {u"闭合播一次(H->L)", u"CLOSE 1 (H->L)", nullptr},
    {u"闭合循环播放(L)", u"CLOSE KEEP(L)", nullptr},
    {u"断开播一次(L->H)", u"OPEN 1 (L->H)", nullptr},
    {u"断开循环播放(H)", u"OPEN KEEP(H)", nullptr},
    {u"触点变化(L<->H)", u"Change(H<->L)", nullptr},
    {u"连续触发", u"continuous", nullptr},
    {u"专用功能1", u"custom1", nullptr},
    {u"专用功能2", u"custom2", nullptr},
};

// A pointer with a length, so List can return any of the tables, whatever its size.
struct ListView {
  const ItemTexts* items;
  int count;
};

// N is deduced from the array, so the count always matches the table it points at.
template <int N>
constexpr ListView ViewOf(const ItemTexts (&items)[N]) {
  return {items, N};
}

// An ItemList value outside the enum gives an empty view. ItemCount then returns 0 and ItemText an
// empty string.
ListView List(ItemList list) {
  switch (list) {
    case lstPowerMode:
      return ViewOf(kPowerMode);
    case lstTriggerMode:
      return ViewOf(kTriggerMode);
    case lstRoadMode:
      return ViewOf(kRoadMode);
  }
  return {nullptr, 0};
}

// An absent or empty cell falls back to English, so a language a row does not carry still
// shows a readable text.
QString Pick(const char16_t* zh, const char16_t* en, const char16_t* third, int language) {
  // English is the default. Language 0 picks Chinese, and 2 picks third only when it is present
  // and not empty. Any other value, including negatives, stays English. For example, msgTitle with
  // language 2 finds ja nullptr and returns the English title.
  const char16_t* text = en;
  if (language == 0) {
    text = zh;
  } else if (language == 2 && third != nullptr && third[0] != u'\0') {
    text = third;
  }
  return QString::fromUtf16(text);
}

}  // namespace

std::uint8_t LanguageIndex() { return languageIndex.load(); }

bool SetLanguageIndex(int language) {
  // Only 0 and 1 are stored. 2 is refused here, even though Text(r, 2) can still be called
  // directly.
  if (language != kChinese && language != kEnglish) return false;
  languageIndex.store(static_cast<std::uint8_t>(language));
  return true;
}

QString LanguageName(int language) {
  // Any value other than kChinese, including 2, gives "en".
  return language == kChinese ? QStringLiteral("zh") : QStringLiteral("en");
}

int LanguageFromName(const QString& name) {
  // Case is ignored, so "ZH" and "En" are accepted. Nothing is trimmed, so " zh" gives -1.
  if (name.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0) return kChinese;
  if (name.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return kEnglish;
  return -1;
}

QString Text(Row r) { return Text(r, LanguageIndex()); }

QString Text(Row r, int language) {
  // Guards against a Row cast from an out-of-range integer. RowCount itself also gives an empty
  // string.
  if (r >= RowCount) return QString();
  const RowTexts& row = kRows[r];
  return Pick(row.zh, row.en, row.ja, language);
}

int ItemCount(ItemList list) { return List(list).count; }

QString ItemText(ItemList list, int item) { return ItemText(list, item, LanguageIndex()); }

QString ItemText(ItemList list, int item, int language) {
  const ListView view = List(list);
  // Negative and too-large item numbers both give an empty string, e.g. item 8 of the eight-item
  // road list.
  if (item < 0 || item >= view.count) return QString();
  const ItemTexts& texts = view.items[item];
  return Pick(texts.zh, texts.en, texts.third, language);
}

QStringList Items(ItemList list) { return Items(list, LanguageIndex()); }

QStringList Items(ItemList list, int language) {
  QStringList items;
  // The result has exactly ItemCount(list) entries and is empty for an unknown list.
  for (int i = 0; i < ItemCount(list); ++i) items << ItemText(list, i, language);
  return items;
}

}  // namespace qv
