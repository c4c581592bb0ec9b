// Batch auto-recording: the production line's loop. Once a second it opens the port, looks
// for a module with a handshake, configures and records it as soon as it answers, waits until
// it is unplugged, and looks for the next one, without a click.
//
// States: 0 off, 1 open the port, 2 seeking, 3 found, 4 recorded, 5 waiting for removal.
#pragma once

#include <QString>

#include "link/Session.h"

namespace qv {

// The texts batch mode shows in the status line.
extern const char* const kBatchSeeking;    // "1_seeking"
extern const char* const kBatchRecording;  // "2_recording"
extern const char* const kBatchFinished;   // "3_finished"
extern const char* const kBatchPortError;  // "PORT Error"

class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void BatchStatus(const QString& /*text*/) {}
  // The port is open: the list's playing times are measured again.
  virtual void BatchPortOpened() {}
  // A module answered: configure it and record the file list into it, in this tick. A module
  // that did not confirm an erase sets the session's BatchState back to 2 (seek again).
  virtual void BatchRecord() = 0;
};

class BatchRecording {
 public:
  BatchRecording(Session& session, BatchObserver& observer)
      : session_(session), observer_(observer) {}

  // Batch mode switched on: the next tick opens the port.
  void Start() { session_.BatchState = 1; }
  // One tick of the batch timer (every 1000 ms). batchOn: the batch box is still checked.
  void Tick(const QString& portName, bool batchOn);

  // The line's speed while seeking (the window's batch mode always runs it at 115200).
  uint32_t Baud = 115200;

 private:
  Session& session_;
  BatchObserver& observer_;
};

}  // namespace qv
