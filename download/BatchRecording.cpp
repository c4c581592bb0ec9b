/*
 * Runs one tick of the batch state machine kept in the session's BatchState. Each call moves it by
 * at most one state, sends a handshake while seeking or probing for removal, and reports each
 * change to the observer.
 */
#include "download/BatchRecording.h"

namespace qv {

const char* const kBatchSeeking = "1_seeking";
const char* const kBatchRecording = "2_recording";
const char* const kBatchFinished = "3_finished";
const char* const kBatchPortError = "PORT Error";

void BatchRecording::Tick(const QString& portName, bool batchOn) {
  Session& s = session_;
  // Unchecking the box forces state 0 before the switch, so the default branch runs and later
  // ticks do nothing until Start sets 1 again.
  if (!batchOn) s.BatchState = 0;
  switch (s.BatchState) {
    case 1:
      if (s.Open(portName, Baud)) {
        s.BytesWaiting();
        observer_.BatchStatus(QString::fromLatin1(kBatchSeeking));
        // Cleared after opening so that state 2 only moves on once DevicePresent becomes 255
        // again.
        s.DevicePresent = 0;
        observer_.BatchPortOpened();
        s.BatchState = 2;
      } else {
        observer_.BatchStatus(QString::fromLatin1(kBatchPortError));
      }
      break;
    case 2:
      if (s.DevicePresent == 255) {
        observer_.BatchStatus(QString::fromLatin1(kBatchRecording));
        s.BatchState = 3;
      } else {
        s.Send(BuildHandshake());
      }
      break;
    case 3:
      // Set before BatchRecord so that the observer can put BatchState back to 2, and that value
      // stands for the next tick.
      s.BatchState = 4;
      observer_.BatchRecord();
      break;
    case 4:
      observer_.BatchStatus(QString::fromLatin1(kBatchFinished));
      s.DevicePresent = 0;
      s.Send(BuildHandshake());
      s.BatchState = 5;
      break;
    case 5:
      if (s.DevicePresent != 0) {
        // Still plugged in: it answered the last probe.
        observer_.BatchStatus(QString::fromLatin1(kBatchFinished));
        s.DevicePresent = 0;
        s.Send(BuildHandshake());
      } else {
        observer_.BatchStatus(QString::fromLatin1(kBatchSeeking));
        s.BatchState = 2;
      }
      break;
    default:
      break;  // 0: off
  }
}

}  // namespace qv
