// The keypad map's side of the line: learning starts with one frame, and the module then
// reports each key pressed (through the poll's keyPosition).
#pragma once

#include "link/Session.h"

namespace qv {

bool StartKeypadLearning(Session& session);

}  // namespace qv
