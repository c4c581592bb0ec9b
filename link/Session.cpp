#include "link/Session.h"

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
  if (port_.IsOpen()) return true;  // the open line keeps its name and speed
  if (port_.Open(name.toStdString(), baud)) {
    erasesWaiting_.clear();
    lastOpenError_.clear();
    // Another line, perhaps another module.
    MemoryReplyAddress = ReplyAddress::Unknown;
    LineEchoes = false;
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
    if (sent == n) {
      failing_ = false;
      return true;
    }
    cause = QString::fromStdString(port_.LastError());
    if (cause.isEmpty()) cause = QStringLiteral("%1 of %2 bytes sent").arg(sent).arg(n);
  }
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
  Send(BuildHighSpeed());
  WaitMs(50);
  Close();
  WaitMs(10);
  if (port_.Open(name.toStdString(), 460800)) return true;
  lastOpenError_ = QString::fromStdString(port_.LastError());
  Problem(QStringLiteral("the port could not be opened again at 460800 baud: %1")
              .arg(lastOpenError_.isEmpty() ? QStringLiteral("unknown cause") : lastOpenError_));
  return false;
}

void Session::EraseSent() {
  ForgetOldErases();
  erasesWaiting_.push_back(Now());
  ErasePending = 1;
}

void Session::ForgetOldErases() {
  const uint32_t now = Now();
  while (!erasesWaiting_.empty() && now - erasesWaiting_.front() > kEraseForgetMs)
    erasesWaiting_.pop_front();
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
  for (uint32_t i = 0; i < n; ++i) ring.Append(scratch_[i]);
  bytesReceived_ += n;

  const uint32_t before = ring.count;
  const uint8_t code = ring.Scan();
  skippedSinceFrame_ += before - ring.count;  // the scan only discards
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
      // The PC's own handshake echoed by the line has length 4: dropped without effect, but
      // the line echoes.
      if (ring.Peek(2) == kFrameHeader) LineEchoes = true;
      if (ring.Peek(2) == LenHandshakeReply) {
        DevicePresent = 255;
        DeviceVersion = ring.Peek(4);
        emit handshakeReply(DeviceVersion);
      }
      break;
    case RplMemoryRead:
      if (ReadTarget == ReadTargetKeyTable)
        emit keyRowReply(five());
      else if (ReadTarget == ReadTargetMemory) {
        QByteArray frame(LenMemoryReadReply, '\0');
        for (int i = 0; i < LenMemoryReadReply; ++i) frame[i] = static_cast<char>(ring.Peek(i));
        const int next = ring.count > LenMemoryReadReply ? ring.Peek(LenMemoryReadReply) : -1;
        emit memoryFrame(frame, skippedBefore, next);
        emit memoryReply(
            (uint32_t{ring.Peek(5)} << 16) | (uint32_t{ring.Peek(6)} << 8) | ring.Peek(7), five());
      } else
        emit configReply(five());
      break;
    case RplEraseDone:
      if (!erasesWaiting_.empty()) erasesWaiting_.pop_front();
      ErasePending = erasesWaiting_.empty() ? 0 : 1;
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
    if (Now() - t0 > boundMs) return false;
    WaitMs(stepMs);
  }
}

void Session::Problem(const QString& cause) {
  qCWarning(lcLink).noquote() << cause;
  emit linkProblem(cause);
}

}  // namespace qv
