#include "config/SetConfiguration.h"

#include "download/FlashWrites.h"

namespace qv {

SetResult RunSet(Session& session, const SetFrames& frames) {
  SetResult result;
  if (!frames.problem.isEmpty()) {
    result.outcome = SetResult::Outcome::Refused;
    result.message = frames.problem;
    return result;
  }
  const uint32_t failuresBefore = session.WriteFailures();

  session.Send(BuildWriteStart());
  EraseSector(session, kConfigBase);
  session.WaitMs(kSetEraseWaitMs);
  for (int copy = 0; copy < 3; ++copy) {
    SendWriteEnable(session);
    session.Send(RecordCopy(frames.record, copy));
  }
  for (const Bytes& block : frames.blocks) {
    SendWriteEnable(session);
    session.Send(block);
  }

  if (session.WriteFailures() != failuresBefore) {
    result.outcome = SetResult::Outcome::NotWritten;
    result.message = session.LastWriteFailure();
  }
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
