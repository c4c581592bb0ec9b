// The module's side of the program, without a window: the open line, the receive ring, the
// poll tick that routes each reply, and the flags the operations share. Windows, the command
// line and tests drive it; it tells whoever listens what arrived.
//
// Waiting: only the poll reads the port; every wait has a bound; nothing waits inside a poll
// handler. A wait for a particular reply may run poll ticks itself (never inside a running
// tick), so a reply that has arrived is handled at once instead of at the next 100 ms tick.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "link/Clock.h"
#include "link/Frames.h"
#include "link/LineEcho.h"
#include "link/Port.h"
#include "link/RxRing.h"

namespace qv {

Q_DECLARE_LOGGING_CATEGORY(lcLink)

// What the next memory-read reply answers.
constexpr uint8_t ReadTargetConfig = 0;
constexpr uint8_t ReadTargetKeyTable = 1;
constexpr uint8_t ReadTargetMemory = 2;  // a plain read of the module's memory (verify)

class Session : public QObject {
  Q_OBJECT

 public:
  Session(Port& port, Clock& clock, QObject* parent = nullptr);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Port& LinePort() { return port_; }
  Clock& LineClock() { return clock_; }
  ReceiveRing& Ring() { return *ring_; }

  // --- the line
  // Opens at 8N1. On failure the cause goes to linkProblem and LastOpenError.
  bool Open(const QString& name, uint32_t baud);
  void Close();
  bool IsOpen() const { return port_.IsOpen(); }
  uint32_t Baud() const { return port_.Baud(); }
  QString LastOpenError() const { return lastOpenError_; }
  // The error-clearing call right after an open; the count is not used.
  uint32_t BytesWaiting() { return port_.BytesWaiting(); }

  // One frame, or the raw block after a block-write frame, in one write. False when the
  // port is closed or the write fell short; the first failure of a run of them goes to
  // linkProblem with its cause.
  bool Send(const Bytes& bytes) { return Send(bytes.data(), bytes.size()); }
  bool Send(const uint8_t* data, size_t n);
  // Sends that failed since the last ClearWriteFailures, and the cause of the first.
  uint32_t WriteFailures() const { return writeFailures_; }
  QString FirstWriteFailure() const { return firstWriteFailure_; }
  QString LastWriteFailure() const { return lastWriteFailure_; }
  void ClearWriteFailures();

  // The high-speed switch: tells the module to go to 460800 baud, then reopens the line at
  // that speed. False with the cause in linkProblem when the reopen fails.
  bool SwitchToHighSpeed(const QString& name);

  // The line echoes what the tool writes (a two-wire RS-485 adapter): heard as the handshake
  // coming back. From then on the echo is taken out of what is read, until the next open.
  bool LineEchoes() const { return echo_.Active(); }
  // A reader saw its own request come back before the reply: the same from now on.
  void EchoHeard() { echo_.Activate(); }

  // --- the poll
  // Drains the port into the ring and handles at most one frame. NoFrame without doing
  // anything when a tick is already running (a wait inside a handler must not nest one).
  uint8_t PollTick();
  bool PollRunning() const { return pollDepth_ > 0; }

  // --- waits (the clock's; they serve the window and its poll timer)
  uint32_t Now() { return clock_.Now(); }
  void WaitMs(uint32_t ms) { clock_.WaitMs(ms); }
  void PumpUntil(uint32_t deadline) { clock_.PumpUntil(deadline); }
  // Waits until done() holds or boundMs have passed, running a poll tick itself before each
  // look, about every stepMs. True when done() held.
  bool WaitUntil(const std::function<bool()>& done, uint32_t boundMs, uint32_t stepMs = 1);

  // --- sector erases
  // Erase replies carry no address: the session keeps the erases awaiting a reply, oldest
  // first, and each reply answers the oldest one. A wait that gives up on an erase leaves it
  // waiting, as its reply may still come late; the rule that keeps one lost reply from being
  // taken for the next erase's, for the rest of the run:
  //   a reply counts for an erase given up on only if it comes before the next erase frame
  //   goes out, or sooner after that frame than half the shortest time the module has taken
  //   to answer an erase on this line (no erase can be answered that fast). Otherwise the
  //   erase given up on is taken as lost and the reply answers the erase after it.
  // An erase whose reply has not come within kEraseForgetMs is forgotten: the module was
  // pulled or lost it.
  static constexpr uint32_t kEraseForgetMs = 4000;
  // An erase frame went out: ErasePending until its reply.
  void EraseSent();
  // The wait for the reply of every erase sent so far ended without it. ErasePending clears.
  void EraseGivenUp();
  size_t ErasesWaiting() const { return erasesWaiting_.size(); }
  // Erase replies received on this line so far, whatever erase they answered: a module that
  // sends any is still there.
  uint32_t EraseReplies() const { return eraseReplies_; }
  // The shortest time from an erase frame to its reply seen on this line; 0 before any.
  uint32_t ShownEraseMs() const { return shownEraseMs_; }

  // --- flags shared by the operations
  uint8_t StopFlag = 0;
  uint8_t ErasePending = 0;
  uint8_t DevicePresent = 0;  // 0 or 255
  uint8_t DeviceVersion = 0;
  uint8_t BatchState = 0;
  uint8_t ReadTarget = ReadTargetConfig;

  // --- what the line and the module have shown of memory-read replies (forgotten at an open)
  // Bytes 4..7 of a reply may repeat the request's instruction and address; nothing promises
  // it, so a reader relies on them only once replies have shown it.
  enum class ReplyAddress : uint8_t { Unknown, Filled, Filler };
  ReplyAddress MemoryReplyAddress = ReplyAddress::Unknown;
  // Bytes the scanner discarded as garbage since the last frame it found: a frame whose
  // bytes were lost or gained on the line leaves some.
  uint32_t SkippedSinceFrame() const { return skippedSinceFrame_; }
  // Bytes the poll has taken from the port since the session was made.
  uint64_t BytesReceived() const { return bytesReceived_; }

 signals:
  // A handshake reply with length byte 5; DevicePresent and DeviceVersion are already set.
  void handshakeReply(uint8_t version);
  // The five memory bytes of a memory-read reply (reply bytes 8 .. 12), by ReadTarget.
  void configReply(const QByteArray& five);
  void keyRowReply(const QByteArray& five);
  // ReadTargetMemory: the address the reply names (bytes 5 .. 7) and its five bytes.
  void memoryReply(uint32_t address, const QByteArray& five);
  // ReadTargetMemory: the whole 13-byte frame, the garbage bytes discarded right before it,
  // and the byte that follows it in the ring (-1: nothing yet). A reply that lost or gained a
  // byte on the line is followed by something other than the next frame's 0xC0.
  void memoryFrame(const QByteArray& frame, uint32_t skippedBefore, int next);
  // ErasePending is already cleared.
  void eraseDone();
  void reportByte(uint8_t b);
  void keyPosition(uint8_t position);
  void remoteKey(uint8_t k1, uint8_t k2, uint8_t k3);
  // The line failed: an open, a write, the reopen of the high-speed switch. In words.
  void linkProblem(const QString& cause);

 private:
  void Problem(const QString& cause);

  Port& port_;
  Clock& clock_;
  std::unique_ptr<ReceiveRing> ring_;
  std::unique_ptr<uint8_t[]> scratch_;
  void ForgetOldErases();
  void EraseReply();

  struct WaitingErase {
    uint32_t sentAt;
    bool givenUp = false;
    bool superseded = false;  // given up, and another erase frame has gone out since
    uint32_t supersededAt = 0;
  };
  std::deque<WaitingErase> erasesWaiting_;
  uint32_t eraseReplies_ = 0;
  uint32_t shownEraseMs_ = 0;
  LineEcho echo_;
  int pollDepth_ = 0;
  uint32_t skippedSinceFrame_ = 0;
  uint64_t bytesReceived_ = 0;
  QString lastOpenError_;
  uint32_t writeFailures_ = 0;
  QString firstWriteFailure_;
  QString lastWriteFailure_;
  bool failing_ = false;  // inside a run of failed writes: reported once
};

}  // namespace qv
