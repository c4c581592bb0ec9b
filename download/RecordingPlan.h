// What a continuous recording of a file list puts into the module, worked out without a line:
// each file's segment number and addresses as its index entry holds them, the index sector,
// and every byte the recording sends. The estimate and the verification of a download use it.
//
// It follows the download's rules on its own (addresses, blocks, erases), so a test can hold
// it against what ContinuousRecording really does.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "download/ContinuousRecording.h"
#include "link/Frames.h"

namespace qv {

struct PlannedFile {
  RecordingFile file;  // path, name, lengthMs
  bool accepted = false;
  QString reason;  // refused: OpenAudioFile's reason
  uint8_t formatCode = 0;
  uint32_t dataSize = 0;        // as declared
  uint32_t dataHeld = 0;        // what the file holds of it: what is stored
  int segment = 0;              // 1 .. 255; 0 when the file is past the 255th and is not stored
  uint32_t start = 0, end = 0;  // as its index entry holds them
  // Where the recording's write address stands after the file's blocks: the last block runs
  // to the end of its page (with the file's further data, then 0xFF), unless it was a
  // sector's first block.
  uint32_t writeEnd = 0;
  bool cut = false, leftOut = false;  // the memory was full

  // Segment data the recording writes for this file: [start, end).
  bool HasAudio() const { return accepted && segment > 0 && !leftOut && end > start; }
};

struct RecordingPlan {
  std::vector<PlannedFile> files;
  QString model;
  bool lowSpeed = false;
  uint32_t memoryLimit = 0;
  uint32_t writeEnd = kAudioBase;   // the write address after the last file
  uint64_t audioBytes = 0;          // bytes of the segments (end - start summed)
  uint64_t lineBytes = 0;           // every byte the recording sends: frames and raw blocks
  uint32_t erases = 0, blocks = 0;  // the index sector's erase included
  // Length of the block sent right after each audio sector's erase, in order: the erase
  // reply can come no earlier than that block and the wait after it.
  std::vector<uint16_t> firstBlocks;

  // The download's best time at this baud: line time of lineBytes at 10 bits per byte, plus
  // 50 ms at the start, 35 ms per erase, 1 ms per block, and the time an erase reply of
  // eraseMs comes later than the first block and the 35 ms that follow each erase.
  double CeilingSeconds(uint32_t baud, uint32_t eraseMs = 45) const;
};

// Opens every file (as the recording does) but sends nothing.
RecordingPlan PlanRecording(const std::vector<RecordingFile>& files, const QString& model,
                            bool lowSpeed);

// The index sector (0x001000, 4096 bytes) that the plan's recording leaves.
Bytes ExpectedIndexSector(const RecordingPlan& plan);

// Bytes of the module's memory from address on, n of them.
struct AudioRange {
  uint32_t address = 0;
  uint32_t n = 0;
  Bytes bytes;
};
// The audio bytes the recording leaves in ranges of a file's segment and the rest of its last
// page ([start, writeEnd), ascending, not overlapping): the file's data, 0xFF past what the file
// supplies. Reads the file once.
// False with the cause when the file cannot be read or no longer is what the plan found.
bool ReadPlannedAudio(const PlannedFile& file, std::vector<AudioRange>* ranges, QString* error);

}  // namespace qv
