// Set and Read configuration on the session: the frames of the configuration sector go out in
// their order (write-start, the sector's erase, a 90 ms pause, then each frame behind a
// write-enable); no reply is awaited. The module takes the new configuration when it is next
// powered on.
#pragma once

#include <QString>

#include "config/ConfigRecord.h"
#include "link/Session.h"

namespace qv {

constexpr uint32_t kSetEraseWaitMs = 90;

struct SetResult {
  enum class Outcome {
    Done,        // every frame reached the line
    Refused,     // the controls hold something the module cannot take: nothing was sent
    NotWritten,  // frames did not reach the line (closed port, failing writes)
  };
  Outcome outcome = Outcome::Done;
  QString message;  // Refused: the problem; NotWritten: the cause
};

// Sends the frames, or nothing at all when they carry a problem.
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
