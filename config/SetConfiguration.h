// Set and Read configuration on the session. Set sends the frames of the configuration sector
// in their order (write-start, the sector's erase, a 90 ms pause and the wait for the erase
// reply, then each frame behind a write-enable) and then reads back, with memory reads, every
// part of the sector it wrote: only what the module holds confirms a Set. The module takes the
// new configuration when it is next powered on.
#pragma once

#include <QString>

#include "config/ConfigRecord.h"
#include "link/Session.h"

namespace qv {

constexpr uint32_t kSetEraseWaitMs = 90;
// How long Read configuration waits for its reply before the log says none came; a reply that
// comes later is still decoded.
constexpr uint32_t kConfigReadAnswerMs = 1000;

struct SetResult {
  enum class Outcome {
    Done,        // every byte written reads back as written
    Refused,     // the controls hold something the module cannot take: nothing was sent
    NotWritten,  // frames did not reach the line (closed port, failing writes)
    NoAnswer,    // the module did not answer the read-back: it is gone or stopped answering
    Mismatch,    // the module holds other bytes than Set wrote
  };
  Outcome outcome = Outcome::Done;
  // Everything but Done: what failed, in words for an error box ("the module holds 0x00 at
  // 0x000005, should be 0x1E (configuration record copy 1)").
  QString message;
  bool eraseConfirmed = false;  // the module answered the sector erase
  uint32_t bytesRead = 0;       // read back
  bool Confirmed() const { return outcome == Outcome::Done; }
};

// Sends the frames and reads them back, or sends nothing at all when they carry a problem.
// A missing erase reply alone fails nothing: the read-back decides.
SetResult RunSet(Session& session, const SetFrames& frames);

// What the window's Set reads from its controls and dialogs.
struct SetRequest {
  ConfigControls controls;
  std::vector<KeypadRow> keypadRows;  // rows 1 .. 29 of the keypad window's grid
  KeypadTables keypad;                // the map as it stands
  std::vector<KeyRow> keys;           // entries 1 .. 64 of the wireless key window
};
struct SetOutcome {
  SetResult result;
  QStringList notes;           // rows left out of the map, parameter bytes ignored ...
  KeypadTables keypad;         // the map as Set wrote it
  bool keypadRebuilt = false;  // the smart keyboard mode rebuilt it from the grid
};
// Rebuilds the keypad map from the grid in the smart keyboard mode, builds the frames and
// sends them (nothing when the controls hold something the module cannot take).
SetOutcome RunSet(Session& session, const SetRequest& request);

// Asks for record bytes 1..5 of the first copy; the reply comes through the poll.
void RequestConfigReadBack(Session& session);

}  // namespace qv
