#include "download/FlashWrites.h"

namespace qv {

void SendWriteEnable(Session& session) { session.Send(BuildWriteEnable()); }

void EraseSector(Session& session, uint32_t address) {
  SendWriteEnable(session);
  SendWriteEnable(session);
  session.Send(BuildSectorErase(address));
  session.EraseSent();
}

bool WaitEraseReply(Session& session) {
  return session.WaitUntil([&session] { return session.ErasePending == 0; },
                           kEraseChecks * kModuleEraTickMs);
}

}  // namespace qv
