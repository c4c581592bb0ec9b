// Reading a module back after a download and a Set, and comparing it with what they should have
// left: the configuration sector's written part, the segment index, and a sample of every
// stored segment's audio. Window-free: the command line drives it.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "config/ConfigRecord.h"
#include "download/RecordingPlan.h"
#include "link/MemoryRead.h"
#include "link/Session.h"

namespace qv {

struct VerifyMismatch {
  uint32_t address;
  uint8_t expected;
  uint8_t actual;
  QString where;  // "configuration record copy 2", "segment index entry 3",
                  // "audio of segment 2 (b.wav)" ...
};

struct VerifyReport {
  std::vector<VerifyMismatch> mismatches;  // every byte that differs, in reading order
  uint32_t bytesRead = 0;
  // The module stopped answering, the port failed, or a file could not be read to compare
  // with: the check is incomplete.
  QString problem;
  bool Passed() const { return problem.isEmpty() && mismatches.empty(); }
};

enum class VerifyScope {
  Sample,  // of every stored segment its edges and a few runs between
  Full,    // every byte the recording wrote
};

// Reads back through memory reads and compares. With config: the configuration sector's
// written part, 0x000 .. 0x2FF (three record copies, the parameter block, the keypad map
// block, the 64 key entries), each present as the frames say or erased. With plan: the whole
// segment index, and of every stored segment, against the file's data (0xFF past the data a
// file supplies): Sample, its first and last 16 bytes and eight 5-byte runs spread between;
// Full, all of it and the rest of its last page. Either may be null. progress(done, total) in
// bytes; readDepth read requests in flight at most. A module that stops answering ends the
// check at the first read it leaves unanswered.
VerifyReport VerifyModule(Session& session, const RecordingPlan* plan, const SetFrames* config,
                          const std::function<void(uint32_t, uint32_t)>& progress = {},
                          VerifyScope scope = VerifyScope::Sample,
                          uint32_t readDepth = kDefaultReadDepth);

}  // namespace qv
