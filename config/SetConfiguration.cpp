#include "config/SetConfiguration.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "download/FlashWrites.h"
#include "link/MemoryRead.h"

namespace qv {

namespace {

constexpr uint32_t kReadBytes = 5;  // one memory-read reply

QString Hex24(uint32_t a) { return QStringLiteral("0x%1").arg(a, 6, 16, QLatin1Char('0')); }
QString Hex8(uint8_t b) { return QStringLiteral("0x%1").arg(b, 2, 16, QLatin1Char('0')); }

// The parts of the sector the frames write, as [begin, end) in address order. Parts closer than
// one read are read as one: the bytes between them cost nothing and must read erased.
std::vector<std::pair<uint32_t, uint32_t>> WrittenParts(const SetFrames& frames) {
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  auto add = [&](const Bytes& frame) {
    if (frame.size() <= 8) return;
    const uint32_t a = uint32_t{frame[5]} << 16 | uint32_t{frame[6]} << 8 | frame[7];
    parts.push_back({a, std::min<uint32_t>(a + uint32_t(frame.size() - 8), kConfigWrittenEnd)});
  };
  for (int copy = 0; copy < 3; ++copy) add(RecordCopy(frames.record, copy));
  for (const Bytes& block : frames.blocks) add(block);
  std::sort(parts.begin(), parts.end());
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (const auto& p : parts) {
    if (!merged.empty() && p.first < merged.back().second + kReadBytes)
      merged.back().second = std::max(merged.back().second, p.second);
    else
      merged.push_back(p);
  }
  return merged;
}

// Reads the written parts back and compares them with what the frames leave in the sector.
void ConfirmSet(Session& session, const SetFrames& frames, SetResult* result) {
  const Bytes want = ConfigSectorAfterSet(frames);
  uint32_t differing = 0;
  QString first;
  for (const auto& [begin, end] : WrittenParts(frames)) {
    Bytes got;
    QString error;
    const uint32_t failuresBefore = session.WriteFailures();
    const bool answered = ReadMemory(session, begin, end - begin, &got, &error);
    result->bytesRead += static_cast<uint32_t>(got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const uint32_t a = begin + static_cast<uint32_t>(i);
      if (got[i] == want[a]) continue;
      if (differing++ == 0)
        first = QStringLiteral("the module holds %1 at %2, should be %3 (%4)")
                    .arg(Hex8(got[i]), Hex24(a), Hex8(want[a]), ConfigSectorPlace(a));
    }
    if (!answered) {
      result->outcome = session.WriteFailures() != failuresBefore ? SetResult::Outcome::NotWritten
                                                                  : SetResult::Outcome::NoAnswer;
      result->message = error;
      return;
    }
  }
  if (differing == 0) return;
  result->outcome = SetResult::Outcome::Mismatch;
  result->message = first;
  if (differing > 1)
    result->message += QStringLiteral("; %1 more byte(s) differ").arg(differing - 1);
}

}  // namespace

SetResult RunSet(Session& session, const SetFrames& frames) {
  SetResult result;
  if (!frames.problem.isEmpty()) {
    result.outcome = SetResult::Outcome::Refused;
    result.message = frames.problem;
    return result;
  }
  const uint32_t failuresBefore = session.WriteFailures();

  auto failed = [&] {
    if (session.WriteFailures() == failuresBefore) return false;
    result.outcome = SetResult::Outcome::NotWritten;
    result.message = session.LastWriteFailure();
    return true;
  };

  session.Send(BuildWriteStart());
  EraseSector(session, kConfigBase);
  // A port that fails (closed, adapter pulled) ends Set here: there is no reply to wait for.
  if (failed()) return result;
  session.WaitMs(kSetEraseWaitMs);
  // A flash chip takes no writes while it erases: the writes wait for the reply, as the
  // download's do. A reply that does not come fails nothing by itself.
  result.eraseConfirmed = WaitEraseReply(session);
  for (int copy = 0; copy < 3; ++copy) {
    SendWriteEnable(session);
    session.Send(RecordCopy(frames.record, copy));
  }
  for (const Bytes& block : frames.blocks) {
    SendWriteEnable(session);
    session.Send(block);
  }
  if (failed()) return result;
  ConfirmSet(session, frames, &result);
  if (!result.Confirmed() && !result.eraseConfirmed)
    result.message =
        QStringLiteral("the module did not confirm the erase of the configuration sector; ") +
        result.message;
  return result;
}

SetOutcome RunSet(Session& session, const SetRequest& request) {
  SetOutcome out;
  SetInput input;
  input.controls = request.controls;
  input.keypad = request.keypad;
  input.keys = request.keys;
  if (IsSmartKeyboard(request.controls.triggerText)) {
    out.notes << BuildKeypadMap(request.keypadRows, &input.keypad);
    out.keypadRebuilt = true;
  }
  out.keypad = input.keypad;
  const SetFrames frames = BuildSetFrames(input);
  out.notes << frames.notes;
  out.result = RunSet(session, frames);
  return out;
}

void RequestConfigReadBack(Session& session) {
  session.ReadTarget = ReadTargetConfig;
  session.Send(BuildMemoryRead(kConfigBase + 1));
}

}  // namespace qv
