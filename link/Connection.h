// Connecting to a module and releasing it, without a window: open the port, let the line
// settle, send the handshake. The window shows each step through the observer; the reply
// comes through the poll.
#pragma once

#include <QString>
#include <cstdint>

#include "link/Session.h"

namespace qv {

class ConnectObserver {
 public:
  virtual ~ConnectObserver() = default;
  // The port is open; the handshake follows after a short wait.
  virtual void PortOpened() {}
  // The handshake went out.
  virtual void HandshakeSent() {}
  // A release or a close came during a wait: nothing more may be done.
  virtual bool ConnectCancelled() { return false; }
  // Batch mode is on: the recording starts now.
  virtual void RecordAfterConnect() {}
  // The connect is over, the port open or not (the window measures its files here).
  virtual void ConnectEnding() {}
};

struct ConnectRequest {
  QString port;
  uint32_t baud = 115200;
  bool recordAfter = false;
};

enum class ConnectOutcome { PortError, Opened, Cancelled };

ConnectOutcome ConnectModule(Session& session, const ConnectRequest& request,
                             ConnectObserver& observer);

// Release: a running operation stops at its next check, the port closes.
void ReleaseModule(Session& session);

}  // namespace qv
