/*
 * Sends the flash frames every writer shares and registers each sent erase with the session, whose
 * poll clears it when the module's reply arrives.
 */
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
  // Gives up after 80 × 16 = 1280 ms.
  if (session.WaitUntil([&session] { return session.ErasePending == 0; },
                        kEraseChecks * kModuleEraTickMs))
    return true;
  session.EraseGivenUp();
  return false;
}

}  // namespace qv
