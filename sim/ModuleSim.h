// The simulated module's protocol engine: bytes from the line go in, flash effects, replies and
// log lines come out. No I/O and no clock of its own: the caller passes the time in
// milliseconds, and asks for the time of the next delayed reply.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "sim/FlashModel.h"

namespace qv {

struct ModuleConfig {
  uint8_t version = 0x18;  // firmware version in the handshake reply
  uint32_t eraseMs = 45;   // time from a sector erase to its reply
  bool echo = false;       // send every received byte back before any reply it causes
  bool silent = false;     // never answer the handshake
  // Erases whose reply is never sent, counted from 1 over the module's life (the cells are
  // still erased): a reply lost on the line.
  std::vector<uint32_t> dropEraseReplies;
  // From a memory-read request's last byte to its reply: the module fetches the five bytes
  // from its flash before it answers.
  uint32_t readDelayUs = 100;
  // Memory-read replies leave bytes 4..7 as filler (0xFF) instead of the request's
  // instruction and address: nothing promises that a module fills them in.
  bool readFiller = false;
};

// A command of the operator console (a line on the simulator's standard input).
struct SimCommand {
  enum class Kind { None, Key, Remote, Report, Unplug, Plug, PlugNew, Dump, DropErase };
  Kind kind = Kind::None;  // None: a blank line
  uint8_t bytes[3] = {0, 0, 0};
  std::string path;    // Dump
  uint32_t count = 0;  // DropErase: the how-manieth erase from now on
};

// "key P", "remote K1 K2 K3", "report B" (hex bytes, "3F" or "0x3F"), "unplug", "plug",
// "plug new", "dump FILE", "drop erase [N]" (decimal, default 1). False with a message for
// anything else.
bool ParseSimCommand(const std::string& line, SimCommand* command, std::string* error);

// Hex byte "3F" or "0x3F" (one or two digits); false for anything else.
bool ParseHexByte(const std::string& text, uint8_t* value);

class ModuleSim {
 public:
  ModuleSim(FlashModel& flash, const ModuleConfig& config);

  // Bytes received from the line at time nowMs. Sends due replies first.
  void Receive(const uint8_t* data, size_t n, uint64_t nowMs) { ReceiveUs(data, n, nowMs * 1000); }
  void Receive(const Bytes& data, uint64_t nowMs) { Receive(data.data(), data.size(), nowMs); }
  // The same with the time in microseconds: the last of the n bytes arrived at nowUs.
  void ReceiveUs(const uint8_t* data, size_t n, uint64_t nowUs);
  // Sends the delayed replies (erase done, memory read) that are due at nowMs / nowUs.
  void Advance(uint64_t nowMs) { AdvanceUs(nowMs * 1000); }
  void AdvanceUs(uint64_t nowUs);
  // When the next delayed reply is due, if one is pending (in ms rounded up, and in us).
  std::optional<uint64_t> NextDueMs() const;
  std::optional<uint64_t> NextDueUs() const;

  // Operator actions; the Send... ones do nothing while unplugged.
  void SendKeyPosition(uint8_t position);
  void SendRemoteKey(uint8_t k1, uint8_t k2, uint8_t k3);
  void SendReport(uint8_t b);
  // Off the line: received bytes are dropped, nothing is sent, pending replies are lost and the
  // write-enable latch does not survive. Plug puts it back with a fresh receiver.
  void Unplug();
  void Plug();
  // Another module on the line: off, a blank flash, on again.
  void PlugNew();
  // The reply to the nth erase received from now on (1: the next) is not sent.
  void DropEraseReply(uint32_t n);
  // Erases from now on take this long to answer (a slow sector, a slower module).
  void SetEraseMs(uint32_t ms) { config_.eraseMs = ms; }
  // Erases received so far, over the module's life.
  uint32_t ErasesReceived() const { return erasesReceived_; }
  bool Plugged() const { return plugged_; }
  // Counts the unplugs, so that a driver can drop output it queued before the latest one.
  uint32_t UnplugCount() const { return unplugCount_; }
  // Carries out a parsed command; Dump and None are the caller's (false).
  bool Apply(const SimCommand& command);

  // Bytes to send, in order, and log lines ("rx ..." per frame, "error: ..." per fault).
  Bytes TakeOutput();
  std::vector<std::string> TakeLog();

  FlashModel& Flash() { return flash_; }
  const ModuleConfig& Config() const { return config_; }

 private:
  void ParseFrames(uint64_t nowUs);
  // Bytes the frame of this header must have, or 0 when no command has such a header.
  static size_t FrameLength(uint8_t length, uint8_t code);
  void HandleFrame(const uint8_t* f, size_t n, uint64_t nowUs);
  void HandleMemory(const uint8_t* f, size_t n);
  void RawByte(uint8_t b);
  void Skip();
  void FlushSkipped();
  void Send(const Bytes& bytes);
  void Log(std::string line);
  void Error(const std::string& what);

  FlashModel& flash_;
  ModuleConfig config_;
  bool plugged_ = true;
  uint32_t unplugCount_ = 0;

  Bytes frame_;              // the frame being received, from its C0 on
  uint32_t rawLeft_ = 0;     // raw bytes still due after a block-write frame
  uint32_t rawAddress_ = 0;  // where that block goes
  size_t rawIndex_ = 0;      // bytes of it already taken
  bool rawStore_ = false;    // false: the block write was refused, its bytes are only swallowed

  size_t skipped_ = 0;      // garbage bytes not yet reported
  Bytes skippedSample_;     // the first of them, for the report
  bool quietSkip_ = false;  // skipping the rest of a frame already reported as bad

  std::vector<uint64_t> eraseDue_;  // due times of the pending erase replies, in order
  uint32_t erasesReceived_ = 0;
  std::vector<uint32_t> dropReplies_;  // ordinals of the erases whose reply is not sent
  struct DelayedReply {
    uint64_t dueUs;
    Bytes bytes;
  };
  std::deque<DelayedReply> readDue_;  // memory-read replies not yet sent, in order

  Bytes out_;
  std::vector<std::string> log_;
};

}  // namespace qv
