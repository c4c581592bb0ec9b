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

void RequestConfigReadBack(Session& session) {
  session.ReadTarget = ReadTargetConfig;
  session.Send(BuildMemoryRead(kConfigBase + 1));
}

}  // namespace qv
