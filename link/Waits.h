// The only waits of the tool: they keep serving the window's event loop (and so the poll
// timer) while a long operation waits, and they sleep instead of spinning.
#pragma once

#include <cstdint>

namespace qv {

// 32-bit millisecond tick from a monotonic clock; wraps like the module-era tick counter.
uint32_t TickCount();
// Returns after more than ms milliseconds, measured to the microsecond, so that the 1 ms wait
// between two blocks of a download costs about 1 ms; serves pending events at least once.
void WaitMs(uint32_t ms);
// Returns once TickCount() is past deadline (modulo 2^32); serves pending events at least once.
void PumpUntil(uint32_t deadline);

}  // namespace qv
