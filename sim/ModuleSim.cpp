/*
 * Bytes from the line enter through ReceiveUs: while a block write still expects raw bytes they go
 * straight to the flash, otherwise they collect in frame_ and ParseFrames cuts complete frames for
 * HandleFrame. Frames act on the shared FlashModel, queue immediate replies in out_ through Send,
 * or queue delayed ones (erase-done with a due time in ms, memory-read with one in us) that
 * AdvanceUs releases in the order they fall due. Received frames and faults become log lines, and
 * runs of garbage are counted and reported once by FlushSkipped. ParseSimCommand turns console
 * lines into SimCommand values that Apply carries out.
 */
#include "sim/ModuleSim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace qv {

namespace {

// Big-endian 24-bit address from three bytes: 01 02 03 gives 0x010203.
uint32_t Address(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Six upper-case hex digits, bits above 24 masked off: 0x1000 gives "001000".
std::string Hex6(uint32_t a) {
  char s[16];
  std::snprintf(s, sizeof s, "%06X", static_cast<unsigned>(a & 0xFFFFFF));
  return s;
}

std::string Hex2(uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", b);
  return s;
}

// Trailing blank of HexText dropped, for log lines.
std::string HexList(const uint8_t* p, size_t n) {
  std::string s = HexText(p, n);
  if (!s.empty()) s.pop_back();
  return s;
}

// The same codes FrameLength accepts; used only to choose between a "bad length" and an "unknown
// code" message.
bool KnownCode(uint8_t code) {
  switch (code) {
    case CmdHandshake:
    case CmdWriteStart:
    case CmdMemoryRead:
    case CmdMemory:
    case CmdPlaySegment:
    case CmdHighSpeed:
    case CmdSectorErase:
    case CmdBlockWrite:
    case CmdKeypadLearn:
      return true;
    default:
      return false;
  }
}

// At most this many garbage bytes are kept for the report; the count goes on past it.
constexpr size_t kSkipSample = 8;

}  // namespace

// A 0x prefix is stripped only when something follows it, so "0x" alone fails on 'x'. "3F" gives
// 3*16+15 = 63; "123" fails on length.
bool ParseHexByte(const std::string& text, uint8_t* value) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 2) return false;
  unsigned v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const int d = std::isdigit(static_cast<unsigned char>(c))
                      ? c - '0'
                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *value = static_cast<uint8_t>(v);
  return true;
}

bool ParseSimCommand(const std::string& line, SimCommand* command, std::string* error) {
  std::istringstream in(line);
  std::string word;
  *command = SimCommand{};
  // A blank line leaves kind at None and succeeds.
  if (!(in >> word)) return true;  // blank line
  // Only the command word is lowercased; "new" and "erase" must be typed in lower case, while hex
  // arguments accept either case.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<std::string> args;
  for (std::string a; in >> a;) args.push_back(a);

  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Demands exactly count arguments and parses each into command->bytes[i], which holds three, so
  // count is at most 3.
  auto bytes = [&](size_t count, const char* usage) {
    if (args.size() != count) return fail(std::string("usage: ") + usage);
    for (size_t i = 0; i < count; ++i) {
      if (!ParseHexByte(args[i], &command->bytes[i])) {
        return fail("'" + args[i] + "' is not a hex byte (usage: " + usage + ")");
      }
    }
    return true;
  };

  if (word == "key") {
    command->kind = SimCommand::Kind::Key;
    return bytes(1, "key P");
  }
  if (word == "remote") {
    command->kind = SimCommand::Kind::Remote;
    return bytes(3, "remote K1 K2 K3");
  }
  if (word == "report") {
    command->kind = SimCommand::Kind::Report;
    return bytes(1, "report B");
  }
  if (word == "unplug") {
    if (!args.empty()) return fail("usage: unplug");
    command->kind = SimCommand::Kind::Unplug;
    return true;
  }
  if (word == "plug") {
    // "plug new": another module, its flash never written, takes the place of the last one.
    if (args.size() > 1 || (args.size() == 1 && args[0] != "new")) return fail("usage: plug [new]");
    command->kind = args.empty() ? SimCommand::Kind::Plug : SimCommand::Kind::PlugNew;
    return true;
  }
  if (word == "dump") {
    // The file name is the rest of the line, so that it may hold blanks.
    const size_t at = line.find_first_not_of(" \t", line.find_first_not_of(" \t") + word.size());
    std::string path = at == std::string::npos ? "" : line.substr(at);
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) path.pop_back();
    if (path.empty()) return fail("usage: dump FILE");
    command->kind = SimCommand::Kind::Dump;
    command->path = path;
    return true;
  }
  if (word == "drop") {
    // "drop erase [N]": the reply to the Nth erase from now on is lost on the line.
    const char* usage = "usage: drop erase [N]";
    if (args.empty() || args.size() > 2 || args[0] != "erase") return fail(usage);
    uint32_t n = 1;
    if (args.size() == 2) {
      const std::string& t = args[1];
      // One to six digits keeps stoul within uint32_t: the largest count is 999999.
      if (t.empty() || t.size() > 6 ||
          !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }))
        return fail("'" + t + "' is not a count of erases (" + usage + ")");
      n = static_cast<uint32_t>(std::stoul(t));
      if (n == 0) return fail("N counts from 1 (" + std::string(usage) + ")");
    }
    command->kind = SimCommand::Kind::DropErase;
    command->count = n;
    return true;
  }
  return fail("unknown command '" + word + "' (key, remote, report, unplug, plug, dump, drop)");
}

// dropReplies_ starts with the configured ordinals, already counted from 1 over the module's life.
ModuleSim::ModuleSim(FlashModel& flash, const ModuleConfig& config)
    : flash_(flash), config_(config), dropReplies_(config.dropEraseReplies) {}

// Turns a count from now on into a life ordinal: after 3 erases, n = 1 marks the 4th.
void ModuleSim::DropEraseReply(uint32_t n) { dropReplies_.push_back(erasesReceived_ + n); }

// Due replies go first, so they precede the echo and replies of these bytes; each byte is echoed
// before it is handled, so its echo precedes any reply it causes.
void ModuleSim::ReceiveUs(const uint8_t* data, size_t n, uint64_t nowUs) {
  AdvanceUs(nowUs);
  if (!plugged_) return;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (config_.echo) out_.push_back(b);
    if (rawLeft_ > 0) {
      RawByte(b);
      continue;
    }
    frame_.push_back(b);
    // Parsing after each byte lets a block-write header end framing exactly at its last byte, so
    // the next byte goes to RawByte.
    ParseFrames(nowUs);
  }
  // Reports garbage still uncounted at the end of this batch.
  FlushSkipped();
  AdvanceUs(nowUs);  // a reply without delay leaves at once
}

void ModuleSim::AdvanceUs(uint64_t nowUs) {
  // Both kinds of delayed reply leave in the order they fall due.
  size_t erases = 0;
  for (;;) {
    // eraseDue_ holds ms, so it is scaled to us here; erase entries are walked by index and
    // removed together after the loop, read replies are popped one by one. On equal due times the
    // erase reply leaves first.
    const bool erase = erases < eraseDue_.size() && eraseDue_[erases] * 1000 <= nowUs;
    const bool read = !readDue_.empty() && readDue_.front().dueUs <= nowUs;
    if (!erase && !read) break;
    if (erase && (!read || eraseDue_[erases] * 1000 <= readDue_.front().dueUs)) {
      Send(BuildEraseDoneReply());
      ++erases;
    } else {
      Send(readDue_.front().bytes);
      readDue_.pop_front();
    }
  }
  eraseDue_.erase(eraseDue_.begin(), eraseDue_.begin() + static_cast<long>(erases));
}

// Earliest of the two queue heads, the erase time scaled from ms to us.
std::optional<uint64_t> ModuleSim::NextDueUs() const {
  std::optional<uint64_t> due;
  if (!eraseDue_.empty()) due = eraseDue_.front() * 1000;
  if (!readDue_.empty() && (!due || readDue_.front().dueUs < *due)) due = readDue_.front().dueUs;
  return due;
}

std::optional<uint64_t> ModuleSim::NextDueMs() const {
  const std::optional<uint64_t> us = NextDueUs();
  if (!us) return std::nullopt;
  // Rounded up so a caller waking at that ms finds the reply due: 100 us gives 1 ms, 2000 us gives
  // 2.
  return (*us + 999) / 1000;
}

// A header passes only when its length byte equals the size its code needs: an erase with length 7
// gives 7, with length 6 gives 0. A memory frame may be 5 or 8 and more, never 6 or 7.
size_t ModuleSim::FrameLength(uint8_t length, uint8_t code) {
  size_t want = 0;
  switch (code) {
    case CmdHandshake:
    case CmdWriteStart:
    case CmdHighSpeed:
    case CmdKeypadLearn:
      want = 4;
      break;
    case CmdMemoryRead:
      want = LenMemoryReadReply;
      break;
    case CmdMemory:
      // Write-enable (5) or a memory write: instruction, address, data (8 and more).
      want = (length == 5 || length >= 8) ? length : 0;
      break;
    case CmdPlaySegment:
      want = 5;
      break;
    case CmdSectorErase:
      want = 7;
      break;
    case CmdBlockWrite:
      want = 9;
      break;
    default:
      return 0;
  }
  return want == length ? want : 0;
}

void ModuleSim::ParseFrames(uint64_t nowUs) {
  // Called after every byte: a header is judged as soon as its 4 bytes are in and a frame is
  // taken whole on its last byte, so a completed frame always empties frame_ and the raw bytes
  // of a block write start with the next byte received.
  while (!frame_.empty()) {
    // A byte that cannot start a frame is garbage.
    if (frame_[0] != kSync1) {
      Skip();
      continue;
    }
    if (frame_.size() < 2) return;
    if (frame_[1] != kSync2) {
      Skip();
      continue;
    }
    // Nothing is judged until the whole header is in.
    if (frame_.size() < static_cast<size_t>(kFrameHeader)) return;
    const size_t length = FrameLength(frame_[2], frame_[3]);
    // The garbage report goes out before the log line of whatever this header starts.
    FlushSkipped();
    if (length == 0) {
      // Like a receiver: drop the C0 and look for the next C0 06. The rest of this frame is
      // skipped without a second report.
      if (KnownCode(frame_[3])) {
        Error("bad length " + std::to_string(frame_[2]) + " for code " + Hex2(frame_[3]));
      } else {
        Error("unknown code " + Hex2(frame_[3]) + " in frame " + HexList(frame_.data(), 4));
      }
      // Only the C0 is dropped, so a C0 06 inside the bad frame can still start a real one;
      // quietSkip_ keeps the rest out of the garbage count until then.
      frame_.erase(frame_.begin());
      quietSkip_ = true;
      continue;
    }
    // A valid header ends quiet skipping.
    quietSkip_ = false;
    if (frame_.size() < length) return;
    // Copied out before frame_ is cut, and frame_ is cut before HandleFrame, so a block write
    // finds frame_ empty for the raw bytes.
    const Bytes f(frame_.begin(), frame_.begin() + static_cast<long>(length));
    frame_.erase(frame_.begin(), frame_.begin() + static_cast<long>(length));
    HandleFrame(f.data(), f.size(), nowUs);
  }
}

void ModuleSim::HandleFrame(const uint8_t* f, size_t n, uint64_t nowUs) {
  switch (f[3]) {
    case CmdHandshake:
      Log("rx handshake");
      if (!config_.silent) Send(BuildHandshakeReply(config_.version));
      break;
    case CmdWriteStart:
      Log("rx write-start");
      break;
    case CmdMemoryRead: {
      // Instruction at byte 4, address at bytes 5..7.
      const uint32_t a = Address(f + 5);
      if (f[4] != FlashRead) {
        Error("unknown read instruction " + Hex2(f[4]) + " at " + Hex6(a));
        break;
      }
      Log("rx read " + Hex6(a));
      // Still answered: bytes beyond the flash read as 0xFF.
      if (a >= flash_.Size()) Error("read beyond flash at " + Hex6(a));
      const Bytes five = flash_.Read(a, 5);
      Bytes reply = BuildMemoryReadReply(a, five.data());
      // Bytes 4..7 of the reply are the ones that would carry the instruction and address.
      if (config_.readFiller) std::fill(reply.begin() + 4, reply.begin() + 8, uint8_t{0xFF});
      // No reply before the request's last byte is in, and not before the flash is read.
      if (plugged_) readDue_.push_back(DelayedReply{nowUs + config_.readDelayUs, std::move(reply)});
      break;
    }
    case CmdMemory:
      HandleMemory(f, n);
      break;
    case CmdPlaySegment:
      Log("rx play " + std::to_string(f[4]));
      break;
    case CmdHighSpeed:
      Log("rx high-speed");
      break;
    case CmdSectorErase: {
      const uint32_t a = Address(f + 4);
      Log("rx erase " + Hex6(a));
      switch (flash_.EraseSector(a)) {
        case FlashResult::Ok: {
          // The cells are erased at once, only the reply waits: the tool sends the sector's
          // first block before it waits for the reply.
          ++erasesReceived_;
          const auto drop = std::find(dropReplies_.begin(), dropReplies_.end(), erasesReceived_);
          if (drop != dropReplies_.end()) {
            dropReplies_.erase(drop);
            Log("erase reply " + std::to_string(erasesReceived_) + " dropped");
            break;
          }
          // Due time in whole ms, the receive time truncated: 12,345,678 us with eraseMs 45 gives
          // 12390 ms.
          eraseDue_.push_back(nowUs / 1000 + config_.eraseMs);
          break;
        }
        case FlashResult::NotEnabled:
          Error("erase without write-enable at " + Hex6(a));
          break;
        case FlashResult::OutOfRange:
          Error("erase beyond flash at " + Hex6(a));
          break;
      }
      break;
    }
    case CmdBlockWrite: {
      const uint32_t a = Address(f + 4);
      // Address at bytes 4..6, byte count big-endian at 7..8: 01 00 gives 256.
      const uint32_t count = (static_cast<uint32_t>(f[7]) << 8) | f[8];
      Log("rx block " + Hex6(a) + " " + std::to_string(count));
      const FlashResult r = flash_.BeginProgram(a);
      if (r == FlashResult::NotEnabled) Error("write without write-enable at " + Hex6(a));
      if (r == FlashResult::OutOfRange) Error("write beyond flash at " + Hex6(a));
      // The raw bytes follow whether or not they can be stored; they are never frames.
      rawLeft_ = count;
      rawAddress_ = a;
      rawIndex_ = 0;
      rawStore_ = r == FlashResult::Ok;
      break;
    }
    case CmdKeypadLearn:
      Log("rx keypad-learn");
      break;
    default:
      break;  // FrameLength lets no other code through
  }
}

void ModuleSim::HandleMemory(const uint8_t* f, size_t n) {
  // Write-enable is exactly 5 bytes; a page program carries its data from byte 8, so an 8-byte
  // frame programs no data.
  if (n == 5 && f[4] == FlashWriteEnable) {
    Log("rx write-enable");
    flash_.WriteEnable();
    return;
  }
  if (n >= 8 && f[4] == FlashPageProgram) {
    const uint32_t a = Address(f + 5);
    Log("rx write " + Hex6(a) + " " + std::to_string(n - 8));
    const FlashResult r = flash_.Program(a, f + 8, n - 8);
    if (r == FlashResult::NotEnabled) Error("write without write-enable at " + Hex6(a));
    if (r == FlashResult::OutOfRange) Error("write beyond flash at " + Hex6(a));
    return;
  }
  Error("unknown memory instruction " + Hex2(f[4]) + " in a frame of length " + std::to_string(n));
}

// The index goes along so FlashModel wraps the byte inside its page.
void ModuleSim::RawByte(uint8_t b) {
  if (rawStore_) flash_.ProgramByte(rawAddress_, rawIndex_, b);
  ++rawIndex_;
  --rawLeft_;
}

// While quiet the byte is dropped without being counted or sampled.
void ModuleSim::Skip() {
  if (!quietSkip_) {
    if (skippedSample_.size() < kSkipSample) skippedSample_.push_back(frame_.front());
    ++skipped_;
  }
  frame_.erase(frame_.begin());
}

void ModuleSim::FlushSkipped() {
  if (skipped_ == 0) return;
  std::string line = "skipped " + std::to_string(skipped_) + " byte" + (skipped_ == 1 ? "" : "s") +
                     " of garbage: " + HexList(skippedSample_.data(), skippedSample_.size());
  // The ellipsis marks garbage beyond the kept sample.
  if (skipped_ > skippedSample_.size()) line += " ...";
  skipped_ = 0;
  skippedSample_.clear();
  Error(line);
}

void ModuleSim::SendKeyPosition(uint8_t position) { Send(BuildKeyPositionReply(position)); }
void ModuleSim::SendRemoteKey(uint8_t k1, uint8_t k2, uint8_t k3) {
  Send(BuildRemoteKeyReply(k1, k2, k3));
}
void ModuleSim::SendReport(uint8_t b) { Send(BuildReportReply(b)); }

// A second Unplug does nothing, so unplugCount_ counts real transitions; erasesReceived_ and
// dropReplies_ are kept, as drop ordinals run over the module's life.
void ModuleSim::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  ++unplugCount_;
  frame_.clear();
  rawLeft_ = 0;
  rawStore_ = false;
  skipped_ = 0;
  skippedSample_.clear();
  quietSkip_ = false;
  eraseDue_.clear();
  readDue_.clear();
  out_.clear();
  flash_.PowerCycle();
}

void ModuleSim::Plug() { plugged_ = true; }

// Going through Unplug also clears the latch, receiver and pending replies before the flash is
// blanked.
void ModuleSim::PlugNew() {
  Unplug();
  flash_.EraseAll();
  Plug();
}

// Dump and None return false so the caller handles them.
bool ModuleSim::Apply(const SimCommand& command) {
  switch (command.kind) {
    case SimCommand::Kind::Key:
      SendKeyPosition(command.bytes[0]);
      return true;
    case SimCommand::Kind::Remote:
      SendRemoteKey(command.bytes[0], command.bytes[1], command.bytes[2]);
      return true;
    case SimCommand::Kind::Report:
      SendReport(command.bytes[0]);
      return true;
    case SimCommand::Kind::Unplug:
      Unplug();
      return true;
    case SimCommand::Kind::Plug:
      Plug();
      return true;
    case SimCommand::Kind::PlugNew:
      PlugNew();
      return true;
    case SimCommand::Kind::DropErase:
      DropEraseReply(command.count);
      return true;
    case SimCommand::Kind::None:
    case SimCommand::Kind::Dump:
      return false;
  }
  return false;
}

// Swapping hands over the queued bytes and leaves out_ empty for the next round.
Bytes ModuleSim::TakeOutput() {
  Bytes out;
  out.swap(out_);
  return out;
}

std::vector<std::string> ModuleSim::TakeLog() {
  std::vector<std::string> log;
  log.swap(log_);
  return log;
}

// While unplugged everything sent is lost, including replies Apply asks for.
void ModuleSim::Send(const Bytes& bytes) {
  if (plugged_) out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void ModuleSim::Log(std::string line) { log_.push_back(std::move(line)); }

void ModuleSim::Error(const std::string& what) { log_.push_back("error: " + what); }

}  // namespace qv
