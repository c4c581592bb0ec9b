#include "link/MemoryRead.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace qv {

namespace {

constexpr uint32_t kPiece = 5;  // memory bytes per reply
// Replies a filling module got wrong before the reader stops trusting the address.
constexpr uint32_t kMisaddressedLimit = 4;
// Pieces asked for again beyond one per piece before a read gives up on a line.
constexpr uint32_t kReaskSlack = 16;
// Good replies in a row before one more request may be in flight again after a loss.
constexpr uint32_t kGoodRunToGrow = 64;

uint32_t ReplyAddressOf(const QByteArray& f) {
  return (uint32_t{static_cast<uint8_t>(f[5])} << 16) |
         (uint32_t{static_cast<uint8_t>(f[6])} << 8) | static_cast<uint8_t>(f[7]);
}

class PipelinedRead {
 public:
  PipelinedRead(Session& session, uint32_t address, uint32_t n, const ReadOptions& options)
      : s_(session),
        o_(options),
        base_(address & 0xFFFFFF),
        n_(n),
        pieces_((n + kPiece - 1) / kPiece),
        data_(size_t{pieces_} * kPiece, 0xFF),
        done_(pieces_, false),
        asked_(pieces_, false),
        failures_(pieces_, 0) {
    if (o_.depth < 1) o_.depth = 1;
    if (o_.depth > kMaxReadDepth) o_.depth = kMaxReadDepth;
    if (o_.attempts < 1) o_.attempts = 1;
    depth_ = ceiling_ = o_.depth;
  }

  ReadResult Run(Bytes* out) {
    const QMetaObject::Connection c = QObject::connect(
        &s_, &Session::memoryFrame,
        [this](const QByteArray& f, uint32_t skipped, int next) { OnFrame(f, skipped, next); });
    const uint8_t target = s_.ReadTarget;
    s_.ReadTarget = ReadTargetMemory;
    lastProgressMs_ = s_.Now();
    Report();

    while (!failed_) {
      if (o_.stop && o_.stop()) {
        result_.stopped = true;
        result_.error = QStringLiteral("the read was stopped");
        Resync();
        break;
      }
      if (doneCount_ == pieces_ && inflight_.empty() && !provisional_ && !held_) break;
      bool busy = false;
      if (!resyncWanted_ && CanSend()) {
        SendRequests();
        busy = true;
      }
      if (failed_) break;
      busy |= Drain();
      if (resyncWanted_) {
        resyncWanted_ = false;
        Resync();
        continue;
      }
      if (held_ && s_.Now() - heldSinceMs_ > o_.timeoutMs) {
        // Only one frame came for the first request: the module's reply, which happens to
        // look like the request.
        const Held h = *held_;
        held_.reset();
        Take(h.frame, h.next);
        continue;
      }
      if (!inflight_.empty() && !held_ && s_.Now() - lastProgressMs_ > o_.timeoutMs) {
        TimedOut();
        continue;
      }
      if (!busy) s_.WaitMs(1);
    }

    s_.ReadTarget = target;
    QObject::disconnect(c);
    result_.ok = !failed_ && !result_.stopped;
    out->clear();
    uint32_t whole = 0;
    while (whole < pieces_ && done_[whole]) ++whole;
    const uint32_t n = std::min(n_, whole * kPiece);
    out->assign(data_.begin(), data_.begin() + n);
    return result_;
  }

 private:
  struct Entry {
    uint32_t piece;
    bool sentinel;  // asked only so that the reply before it is followed by a frame
  };
  struct Provisional {
    uint32_t piece;
    uint8_t five[kPiece];
  };
  struct Held {
    QByteArray frame;
    int next;
  };

  uint32_t AddressOf(uint32_t piece) const { return (base_ + piece * kPiece) & 0xFFFFFF; }
  bool Filled() const { return s_.MemoryReplyAddress == Session::ReplyAddress::Filled; }
  uint32_t Depth() const { return Filled() && !s_.LineEchoes() ? depth_ : 1; }
  bool HasPieceToSend() const { return !retry_.empty() || nextFresh_ < pieces_; }
  bool SentinelInFlight() const {
    return std::any_of(inflight_.begin(), inflight_.end(),
                       [](const Entry& e) { return e.sentinel; });
  }

  bool CanSend() const {
    if (held_ || inflight_.size() >= Depth()) return false;
    if (HasPieceToSend()) return true;
    // Everything is asked for: one more request, so that the last reply is followed by a frame.
    const bool pieceInFlight =
        std::any_of(inflight_.begin(), inflight_.end(), [](const Entry& e) { return !e.sentinel; });
    return (provisional_ || pieceInFlight) && !SentinelInFlight();
  }

  // As many requests as the pipeline has room for, in one write: the write returns once the
  // line has carried them, and a write per request would leave the line idle between them.
  void SendRequests() {
    Bytes batch;
    const size_t first = inflight_.size();
    while (!failed_ && CanSend()) {
      Entry e{0, false};
      if (!retry_.empty()) {
        e.piece = retry_.front();
        retry_.pop_front();
      } else if (nextFresh_ < pieces_) {
        e.piece = nextFresh_++;
      } else {
        e.sentinel = true;
        e.piece = !inflight_.empty() ? inflight_.back().piece
                                     : (provisional_ ? provisional_->piece : pieces_ - 1);
      }
      if (!e.sentinel) {
        if (result_.reasked > pieces_ + kReaskSlack) {
          Fail(QStringLiteral("the line garbles too many replies (%1 pieces asked for again)")
                   .arg(result_.reasked));
          return;
        }
        if (failures_[e.piece] >= o_.attempts) {
          Fail(lastWasTimeout_
                   ? QStringLiteral("the module did not answer the read of 0x%1")
                         .arg(AddressOf(e.piece), 6, 16, QLatin1Char('0'))
                   : QStringLiteral("the replies to the read of 0x%1 kept arriving broken")
                         .arg(AddressOf(e.piece), 6, 16, QLatin1Char('0')));
          return;
        }
        if (asked_[e.piece]) ++result_.reasked;
        asked_[e.piece] = true;
      }
      const Bytes frame = BuildMemoryRead(AddressOf(e.piece));
      batch.insert(batch.end(), frame.begin(), frame.end());
      lastRequest_ = QByteArray(reinterpret_cast<const char*>(frame.data()),
                                static_cast<qsizetype>(frame.size()));
      inflight_.push_back(e);
    }
    if (batch.empty()) return;
    if (first == 0) lastProgressMs_ = s_.Now();
    if (!s_.Send(batch)) {
      result_.portFailed = true;
      Fail(QStringLiteral("cannot ask for 0x%1: %2")
               .arg(AddressOf(inflight_[first].piece), 6, 16, QLatin1Char('0'))
               .arg(s_.LastWriteFailure()));
      return;
    }
    result_.requests += static_cast<uint32_t>(inflight_.size() - first);
    result_.maxInFlight = std::max(result_.maxInFlight, static_cast<uint32_t>(inflight_.size()));
  }

  // Runs the poll until no complete frame is left. True when a frame came.
  bool Drain() {
    const uint64_t before = frames_;
    while (s_.PollTick() != NoFrame) {
    }
    return frames_ != before;
  }

  void OnFrame(const QByteArray& f, uint32_t skippedBefore, int next) {
    ++frames_;
    if (discarding_) return;
    // The reply taken last stands only if nothing was lost between it and this frame.
    if (provisional_) {
      if (skippedBefore == 0)
        Confirm();
      else
        Reask(provisional_->piece, false);
      provisional_.reset();
    }
    if (f.size() != LenMemoryReadReply || static_cast<uint8_t>(f[2]) != LenMemoryReadReply)
      return;                       // a frame the line broke; its rest is skipped as garbage
    if (inflight_.empty()) return;  // a late reply to a request already given up on
    if (s_.MemoryReplyAddress == Session::ReplyAddress::Unknown && !s_.LineEchoes()) {
      if (held_) {
        // A second frame for one request: the first was the line's echo.
        s_.EchoHeard();
        held_.reset();
      } else if (f == lastRequest_) {
        // The echo of the request, or a reply of erased memory from a module that repeats the
        // address: a second frame will tell.
        held_ = Held{f, next};
        heldSinceMs_ = s_.Now();
        return;
      }
    }
    Take(f, next);
  }

  // f answers a request in flight: which one, and whether its bytes can be trusted.
  void Take(const QByteArray& f, int next) {
    if (inflight_.empty()) return;
    // A reply followed by anything but the start of the next frame lost or gained a byte.
    const bool whole = next < 0 || static_cast<uint8_t>(next) == kSync1;
    const bool names = static_cast<uint8_t>(f[4]) == FlashRead;
    const uint32_t named = ReplyAddressOf(f);
    Entry e{};
    if (Filled() && !s_.LineEchoes()) {
      size_t j = 0;
      while (j < inflight_.size() && !(names && AddressOf(inflight_[j].piece) == named)) ++j;
      if (j == inflight_.size()) {
        // A late duplicate of a piece asked for again names a piece already read; anything
        // else names no request at all.
        if (!names || !WithinRead(named) || !done_[PieceAt(named)]) Misaddressed();
        return;
      }
      // Replies come in order: the requests before this one lost theirs.
      for (size_t i = 0; i < j; ++i)
        if (!inflight_[i].sentinel) Reask(inflight_[i].piece, true);
      if (j > 0) Fewer(j);
      e = inflight_[j];
      inflight_.erase(inflight_.begin(), inflight_.begin() + static_cast<long>(j) + 1);
    } else {
      e = inflight_.front();
      if (s_.MemoryReplyAddress == Session::ReplyAddress::Unknown) {
        if (names && named == AddressOf(e.piece)) {
          if (++confirmed_ >= 2) s_.MemoryReplyAddress = Session::ReplyAddress::Filled;
        } else if (names && haveLastTaken_ && named == lastTakenAddress_ &&
                   named != AddressOf(e.piece)) {
          // The reply to the request before: the reader is one behind the line.
          WantResync();
          return;
        } else {
          s_.MemoryReplyAddress = Session::ReplyAddress::Filler;
        }
      }
      inflight_.pop_front();
    }
    lastProgressMs_ = s_.Now();
    lastTakenAddress_ = AddressOf(e.piece);
    haveLastTaken_ = true;
    if (e.sentinel) return;
    if (!whole) {
      Reask(e.piece, true);
      return;
    }
    Provisional p{e.piece, {}};
    for (uint32_t i = 0; i < kPiece; ++i) p.five[i] = static_cast<uint8_t>(f[8 + i]);
    provisional_ = p;
  }

  bool WithinRead(uint32_t address) const {
    return ((address - base_) & 0xFFFFFF) < pieces_ * kPiece &&
           ((address - base_) & 0xFFFFFF) % kPiece == 0;
  }
  uint32_t PieceAt(uint32_t address) const { return ((address - base_) & 0xFFFFFF) / kPiece; }

  void Misaddressed() {
    if (++misaddressed_ < kMisaddressedLimit) return;
    // What looked like addresses were not: one request at a time from here on.
    s_.MemoryReplyAddress = Session::ReplyAddress::Filler;
    WantResync();
  }

  // From inside the poll, which must not wait: the main loop resynchronises, and until then
  // nothing more is taken.
  void WantResync() {
    discarding_ = true;
    resyncWanted_ = true;
  }

  // lost requests or replies while several were in flight: half as many in flight from here
  // on, growing back after runs of good replies. Several lost at once say the module could
  // not keep that many: never again as many as were in flight then. (One lost reply is the
  // line's doing.)
  void Fewer(size_t lost) {
    if (lost > 1) {
      const uint32_t had = static_cast<uint32_t>(inflight_.size());
      ceiling_ = std::max<uint32_t>(1, std::min(ceiling_, had - 1));
    }
    depth_ = std::max<uint32_t>(1, std::min(depth_ / 2, ceiling_));
    goodRun_ = 0;
  }

  void Confirm() {
    const Provisional& p = *provisional_;
    if (done_[p.piece]) return;
    if (++goodRun_ >= kGoodRunToGrow && depth_ < ceiling_) {
      ++depth_;
      goodRun_ = 0;
    }
    std::copy(p.five, p.five + kPiece, data_.begin() + size_t{p.piece} * kPiece);
    done_[p.piece] = true;
    ++doneCount_;
    if (doneCount_ == pieces_ || doneCount_ % 64 == 0) Report();
  }

  // charge: the piece's own request or reply failed (not a neighbour's doubt about it).
  void Reask(uint32_t piece, bool charge) {
    if (done_[piece]) return;
    if (charge) {
      ++failures_[piece];
      lastWasTimeout_ = false;
    }
    retry_.push_back(piece);
  }

  void Report() {
    if (o_.progress) o_.progress(std::min(n_, doneCount_ * kPiece), n_);
  }

  // No reply within the time-out: what is in flight is asked for again once the line is
  // quiet, so a reply that comes late cannot be taken for another one.
  void TimedOut() {
    if (inflight_.size() > 1)
      Fewer(static_cast<size_t>(std::count_if(inflight_.begin(), inflight_.end(),
                                              [](const Entry& e) { return !e.sentinel; })));
    for (const Entry& e : inflight_)
      if (!e.sentinel) {
        ++failures_[e.piece];
        lastWasTimeout_ = true;
      }
    Resync();
  }

  void Resync() {
    discarding_ = true;
    WaitQuiet();
    discarding_ = false;
    if (provisional_) {
      // Nothing came after the last reply taken: it stands if nothing but it arrived.
      if (s_.SkippedSinceFrame() == 0 && s_.Ring().count == 0)
        Confirm();
      else
        Reask(provisional_->piece, false);
      provisional_.reset();
    }
    s_.Ring().Consume(s_.Ring().count);
    // The oldest requests go out first again, so a module that has gone is given up on after
    // the attempts of one piece.
    std::vector<uint32_t> again;
    for (const Entry& e : inflight_)
      if (!e.sentinel && !done_[e.piece]) again.push_back(e.piece);
    retry_.insert(retry_.begin(), again.begin(), again.end());
    inflight_.clear();
    held_.reset();
    awaitingEcho_ = false;
    lastProgressMs_ = s_.Now();
  }

  // Until no byte has come for a while (bounded by the time-out).
  void WaitQuiet() {
    const uint32_t baud = s_.Baud() ? s_.Baud() : 9600;
    const uint32_t quietMs = std::max<uint32_t>(20, 3 * LenMemoryReadReply * 10000 / baud);
    const uint32_t t0 = s_.Now();
    uint64_t seen = s_.BytesReceived();
    for (;;) {
      s_.WaitMs(quietMs);
      Drain();
      if (s_.BytesReceived() == seen || s_.Now() - t0 > o_.timeoutMs) break;
      seen = s_.BytesReceived();
    }
  }

  void Fail(const QString& why) {
    failed_ = true;
    result_.error = why;
    if (!inflight_.empty()) {
      discarding_ = true;
      WaitQuiet();
      discarding_ = false;
      s_.Ring().Consume(s_.Ring().count);
      inflight_.clear();
    }
  }

  Session& s_;
  ReadOptions o_;
  const uint32_t base_;
  const uint32_t n_;
  const uint32_t pieces_;
  Bytes data_;
  std::vector<bool> done_;
  std::vector<bool> asked_;
  std::vector<uint8_t> failures_;  // of the piece's own request or reply
  uint32_t doneCount_ = 0;
  uint32_t nextFresh_ = 0;
  std::deque<uint32_t> retry_;
  std::deque<Entry> inflight_;
  std::optional<Provisional> provisional_;
  std::optional<Held> held_;
  uint32_t heldSinceMs_ = 0;
  QByteArray lastRequest_;
  bool awaitingEcho_ = false;
  bool discarding_ = false;
  bool resyncWanted_ = false;
  uint32_t depth_ = 1;    // requests in flight at most, now
  uint32_t ceiling_ = 1;  // and at most ever, since a loss
  uint32_t goodRun_ = 0;  // replies taken since the depth last changed
  uint32_t confirmed_ = 0;
  uint32_t misaddressed_ = 0;
  uint32_t lastTakenAddress_ = 0;
  bool haveLastTaken_ = false;
  bool lastWasTimeout_ = true;
  uint64_t frames_ = 0;
  uint32_t lastProgressMs_ = 0;
  bool failed_ = false;
  ReadResult result_;
};

}  // namespace

ReadResult ReadMemoryRange(Session& session, uint32_t address, uint32_t n, Bytes* out,
                           const ReadOptions& options) {
  if (n == 0) {
    out->clear();
    ReadResult r;
    r.ok = true;
    return r;
  }
  return PipelinedRead(session, address, n, options).Run(out);
}

bool ReadMemory(Session& session, uint32_t address, uint32_t n, Bytes* out, QString* error,
                uint32_t timeoutMs) {
  ReadOptions options;
  options.timeoutMs = timeoutMs;
  const ReadResult r = ReadMemoryRange(session, address, n, out, options);
  if (!r.ok && error) *error = r.error;
  return r.ok;
}

}  // namespace qv
