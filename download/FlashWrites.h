// The memory frames every writer of the module's flash shares: the download and Set.
#pragma once

#include <cstdint>

#include "link/Session.h"

namespace qv {

// The wait after a sector erase: 35 ms, then 80 looks at the reply. On the platform the
// module was made with, each of those looks lasted one 15.6 ms clock tick, so the module had
// about 1.3 s to answer; a flash chip may take up to 400 ms per sector.
constexpr uint32_t kEraseFirstWaitMs = 35;
constexpr uint32_t kEraseChecks = 80;
constexpr uint32_t kModuleEraTickMs = 16;

void SendWriteEnable(Session& session);
// Two write-enables and the sector erase for the sector holding address; sets ErasePending,
// which the poll clears when the module's erase reply arrives.
void EraseSector(Session& session, uint32_t address);
// Waits for the erase reply after the first wait has run, running the poll itself so a reply
// that has arrived is seen at once. True when it came; false when the wait gave up, after
// telling the session so (a late reply then does not count for the next erase).
bool WaitEraseReply(Session& session);

}  // namespace qv
