// Reading the module's memory back, five bytes per memory-read frame, as verification does.
#pragma once

#include <QString>
#include <cstdint>

#include "link/Frames.h"
#include "link/Session.h"

namespace qv {

// Reads n bytes from address on into *out. Each frame's reply is awaited for at most
// timeoutMs (the wait runs the poll itself). False, with the reason, when the module did not
// answer or the port failed; *out then holds what was read.
bool ReadMemory(Session& session, uint32_t address, uint32_t n, Bytes* out, QString* error,
                uint32_t timeoutMs = 1000);

}  // namespace qv
