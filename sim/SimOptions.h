// Options of the simulated module, from the command line or set by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/FlashModel.h"

namespace qv {

struct SimOptions {
  uint8_t version = 0x18;                         // --firmware HEX
  uint32_t eraseMs = 45;                          // --erase-ms N
  uint32_t flashSize = FlashModel::kDefaultSize;  // --flash-size BYTES
  std::string imagePath;                          // --image FILE: loaded at start, saved at exit
  std::string logPath;                            // --log FILE
  bool echo = false;                              // --echo
  bool silent = false;                            // --silent
  bool lineRate = false;                          // --line-rate
  std::vector<uint32_t> dropEraseReplies;         // --drop-erase-reply N (repeatable)
  std::string controlPath;                        // --control SOCKET: commands from other programs
  uint32_t readDelayUs = 100;                     // --read-delay-us N
  bool readFiller = false;                        // --read-filler
};

enum class ParseResult { Run, Help, Version, Error };

// args without the program name. Error leaves a message in *error.
ParseResult ParseSimOptions(const std::vector<std::string>& args, SimOptions* options,
                            std::string* error);

std::string SimUsage();

}  // namespace qv
