/*
 * Session ties a Port and a Clock to its own receive ring. PollTick reads the port, leaves out
 * bytes the echo tracker takes, appends the rest and routes at most one scanned frame to a signal
 * before consuming it. Send counts write failures so that each run of them reaches Problem once.
 * EraseSent, EraseGivenUp, EraseReply and ForgetOldErases keep a queue of erases, oldest first,
 * and decide which erase each addressless reply answers. WaitUntil runs ticks itself, and
 * pollDepth_ stops one tick from nesting inside another.
 */
#include "link/Session.h"

#include <algorithm>

namespace qv {

Q_LOGGING_CATEGORY(lcLink, "qv.link")

Session::Session(Port& port, Clock& clock, QObject* parent)
    : QObject(parent),
      port_(port),
      clock_(clock),
      ring_(std::make_unique<ReceiveRing>()),
      scratch_(std::make_unique<uint8_t[]>(kRingSize)) {}

Session::~Session() = default;

bool Session::Open(const QString& name, uint32_t baud) {
  // An open line skips the resets below, so echo and erase state carry over.
  if (port_.IsOpen()) return true;  // the open line keeps its name and speed
  if (port_.Open(name.toStdString(), baud)) {
    // A successful open clears the erase queue, the echo state and what replies have shown of
    // addresses.
    erasesWaiting_.clear();
    eraseReplies_ = 0;
    shownEraseMs_ = 0;
    echo_.Reset();
    lastOpenError_.clear();
    // Another line, perhaps another module.
    MemoryReplyAddress = ReplyAddress::Unknown;
    return true;
  }
  lastOpenError_ = QString::fromStdString(port_.LastError());
  if (lastOpenError_.isEmpty()) lastOpenError_ = QStringLiteral("the port cannot be opened");
  Problem(QStringLiteral("Cannot open %1: %2").arg(name, lastOpenError_));
  return false;
}

void Session::Close() { port_.Close(); }

bool Session::Send(const uint8_t* data, size_t n) {
  QString cause;
  if (!port_.IsOpen()) {
    cause = QStringLiteral("not sent: the port is closed");
  } else {
    const uint32_t sent = port_.Write(data, static_cast<uint32_t>(n));
    // The tracker is told only the bytes that left, so it expects back just those.
    echo_.Sent(data, sent, Now());
    if (sent == n) {
      failing_ = false;
      return true;
    }
    cause = QString::fromStdString(port_.LastError());
    if (cause.isEmpty()) cause = QStringLiteral("%1 of %2 bytes sent").arg(sent).arg(n);
  }
  // Every failed send is counted and the first cause kept; failing_ lets only the first of a
  // consecutive run reach Problem, and a full send ends the run.
  if (writeFailures_++ == 0) firstWriteFailure_ = cause;
  lastWriteFailure_ = cause;
  if (!failing_) {
    failing_ = true;
    Problem(cause);
  }
  return false;
}

void Session::ClearWriteFailures() {
  writeFailures_ = 0;
  firstWriteFailure_.clear();
  lastWriteFailure_.clear();
  failing_ = false;
}

bool Session::SwitchToHighSpeed(const QString& name) {
  // The send result is ignored here; the 50 ms gives the switch frame time to leave before the
  // close. The reopen calls the port directly, so Open's resets do not run.
  Send(BuildHighSpeed());
  WaitMs(50);
  Close();
  WaitMs(10);
  if (port_.Open(name.toStdString(), 460800)) {
    echo_.Forget();  // the same adapter: it still echoes
    return true;
  }
  lastOpenError_ = QString::fromStdString(port_.LastError());
  Problem(QStringLiteral("the port could not be opened again at 460800 baud: %1")
              .arg(lastOpenError_.isEmpty() ? QStringLiteral("unknown cause") : lastOpenError_));
  return false;
}

void Session::EraseSent() {
  ForgetOldErases();
  const uint32_t now = Now();
  for (WaitingErase& e : erasesWaiting_) {
    // An erase given up on is marked superseded only at the first erase frame after it;
    // supersededAt anchors the half-time window EraseReply applies.
    if (e.givenUp && !e.superseded) {
      e.superseded = true;
      e.supersededAt = now;
    }
  }
  erasesWaiting_.push_back(WaitingErase{now});
  ErasePending = 1;
}

void Session::EraseGivenUp() {
  for (WaitingErase& e : erasesWaiting_) e.givenUp = true;
  ErasePending = 0;
}

void Session::ForgetOldErases() {
  const uint32_t now = Now();
  while (!erasesWaiting_.empty() && now - erasesWaiting_.front().sentAt > kEraseForgetMs)
    erasesWaiting_.pop_front();
}

void Session::EraseReply() {
  ++eraseReplies_;
  const uint32_t now = Now();
  bool answered = false;  // a reply to an erase given up on: it came late
  // Example: shown time 800 ms, erase A given up and superseded by B at 1000. A reply at 1300 is
  // 300 < 400 after, so it answers A and B keeps waiting. At 1500 it is 500 ≥ 400: A is dropped as
  // lost, and the reply answers B with took = 500.
  while (!answered && !erasesWaiting_.empty() && erasesWaiting_.front().givenUp) {
    const WaitingErase& e = erasesWaiting_.front();
    // Too soon after the next erase frame to be that erase's own reply: the late one.
    answered = !e.superseded || (shownEraseMs_ > 0 && now - e.supersededAt < shownEraseMs_ / 2);
    erasesWaiting_.pop_front();  // answered late, or lost
  }
  if (!answered && !erasesWaiting_.empty()) {
    // The floor of 1 keeps a same-millisecond reply from storing 0, which means no time seen yet.
    const uint32_t took = std::max<uint32_t>(1, now - erasesWaiting_.front().sentAt);
    if (shownEraseMs_ == 0 || took < shownEraseMs_) shownEraseMs_ = took;
    erasesWaiting_.pop_front();
  }
  const bool waiting = std::any_of(erasesWaiting_.begin(), erasesWaiting_.end(),
                                   [](const WaitingErase& w) { return !w.givenUp; });
  ErasePending = waiting ? 1 : 0;
}

uint8_t Session::PollTick() {
  if (pollDepth_ > 0) return NoFrame;
  ++pollDepth_;
  if (!erasesWaiting_.empty()) {
    ForgetOldErases();
    if (erasesWaiting_.empty()) ErasePending = 0;
  }
  ReceiveRing& ring = *ring_;
  const uint32_t n = port_.IsOpen() ? port_.Read(scratch_.get(), kRingSize) : 0;
  for (uint32_t i = 0; i < n; ++i)
    if (!echo_.Take(scratch_[i])) ring.Append(scratch_[i]);
  echo_.Expire(Now());
  bytesReceived_ += n;

  const uint32_t before = ring.count;
  const uint8_t code = ring.Scan();
  // The scan only consumes, so the drop in count is the garbage it discarded.
  skippedSinceFrame_ += before - ring.count;  // the scan only discards
  // Kept before the reset so memoryFrame can report the garbage that preceded this frame.
  const uint32_t skippedBefore = skippedSinceFrame_;
  if (code != NoFrame) skippedSinceFrame_ = 0;
  auto five = [&ring] {
    QByteArray b(5, '\0');
    for (int i = 0; i < 5; ++i) b[i] = static_cast<char>(ring.Peek(8 + i));
    return b;
  };
  switch (code) {
    case NoFrame:
      --pollDepth_;
      return code;
    case RplHandshake:
      // A length byte other than the reply's or the header's leaves the frame to the consume
      // below.
      if (ring.Peek(2) == LenHandshakeReply) {
        DevicePresent = 255;
        DeviceVersion = ring.Peek(4);
        emit handshakeReply(DeviceVersion);
      } else if (ring.Peek(2) == kFrameHeader) {
        // The tool's own handshake came back: the line echoes. Only its four bytes go, so the
        // reply behind it is read whole, and every later echo is taken out before the ring.
        echo_.Activate();
        ring.Consume(kFrameHeader);
        --pollDepth_;
        return code;
      }
      break;
    case RplMemoryRead:
      if (ReadTarget == ReadTargetKeyTable)
        emit keyRowReply(five());
      else if (ReadTarget == ReadTargetMemory) {
        QByteArray frame(LenMemoryReadReply, '\0');
        for (int i = 0; i < LenMemoryReadReply; ++i) frame[i] = static_cast<char>(ring.Peek(i));
        // -1 when this reply holds the last bytes in the ring.
        const int next = ring.count > LenMemoryReadReply ? ring.Peek(LenMemoryReadReply) : -1;
        emit memoryFrame(frame, skippedBefore, next);
        emit memoryReply(
            (uint32_t{ring.Peek(5)} << 16) | (uint32_t{ring.Peek(6)} << 8) | ring.Peek(7), five());
      } else
        emit configReply(five());
      break;
    case RplEraseDone:
      EraseReply();
      emit eraseDone();
      break;
    case RplReport:
      emit reportByte(ring.Peek(4));
      break;
    case RplKeyPosition:
      emit keyPosition(ring.Peek(4));
      break;
    case RplRemoteKey:
      emit remoteKey(ring.Peek(4), ring.Peek(5), ring.Peek(6));
      break;
    default:
      break;  // unknown code: only its first byte goes; the rest is scanned as garbage later
  }
  ring.Consume(ConsumedLength(code));
  --pollDepth_;
  return code;
}

bool Session::WaitUntil(const std::function<bool()>& done, uint32_t boundMs, uint32_t stepMs) {
  const uint32_t t0 = Now();
  for (;;) {
    PollTick();
    if (done()) return true;
    // The bound is checked after done(), so even with boundMs 0 one tick runs and is looked at.
    if (Now() - t0 > boundMs) return false;
    WaitMs(stepMs);
  }
}

void Session::Problem(const QString& cause) {
  qCWarning(lcLink).noquote() << cause;
  emit linkProblem(cause);
}

}  // namespace qv
