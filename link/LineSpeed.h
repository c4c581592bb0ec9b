// Line speed of a POSIX tty by number, any rate the driver accepts (460800 included).
#pragma once

#include <cstdint>

namespace qv {

// Sets input and output speed of the open tty fd. False when the driver refuses.
bool SetLineSpeed(int fd, uint32_t baud);
// The output speed the tty is set to; 0 when it cannot be read.
uint32_t GetLineSpeed(int fd);
// The input speed the tty is set to; 0 when it cannot be read.
uint32_t GetInputLineSpeed(int fd);

}  // namespace qv
