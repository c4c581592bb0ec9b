#include "link/Connection.h"

namespace qv {

namespace {
constexpr uint32_t kSettleMs = 100;        // before the handshake
constexpr uint32_t kBeforeRecordMs = 200;  // before a batch recording starts
constexpr uint32_t kAfterConnectMs = 50;
}  // namespace

ConnectOutcome ConnectModule(Session& session, const ConnectRequest& request,
                             ConnectObserver& observer) {
  session.Ring().Clear();
  if (!session.Open(request.port, request.baud)) {
    observer.ConnectEnding();
    session.WaitMs(kAfterConnectMs);
    return ConnectOutcome::PortError;
  }
  session.BytesWaiting();  // clears the port's error state
  observer.PortOpened();
  session.WaitMs(kSettleMs);
  // Released or closed during the wait: the rest of the connect must not run.
  if (observer.ConnectCancelled() || !session.IsOpen()) return ConnectOutcome::Cancelled;
  session.Send(BuildHandshake());
  observer.HandshakeSent();
  if (request.recordAfter) {
    session.WaitMs(kBeforeRecordMs);
    if (observer.ConnectCancelled() || !session.IsOpen()) return ConnectOutcome::Cancelled;
    observer.RecordAfterConnect();
  }
  observer.ConnectEnding();
  session.WaitMs(kAfterConnectMs);
  return ConnectOutcome::Opened;
}

void ReleaseModule(Session& session) {
  session.StopFlag = 1;
  session.Close();
  session.BatchState = 0;
}

}  // namespace qv
