// What a recording of a folder would take, for the command line: memory, the files that do not
// go in whole, and the download's time at a baud rate. Nothing is sent.
#pragma once

#include <QString>
#include <cstdint>

#include "download/RecordingPlan.h"

namespace qv {

// Plain text, one fact a line:
//   Memory used: <bytes> of <bytes> bytes (<percent> %), model "<model>"
//   Files: <listed> listed, <stored> stored[, <n> refused][, <n> cut][, <n> left out]
//          [, <n> past 255]
//   Refused: <name> (segment <n> stays erased): <reason>
//   Short: <name> (segment <n>): declares <bytes> bytes, holds <bytes>
//   Cut: <name> (segment <n>): <bytes> of <bytes> bytes stored, the memory is full
//   Left out: <name> (segment <n>): the memory is full
//   Not stored: <name>: the module's index holds 255 segments
//   Download time at <baud> baud: at least <seconds> s ...
// Memory is the audio area, 0x002000 up to the model's memory limit; used is what the segments
// take with the padding of their last pages.
QString EstimateReport(const RecordingPlan& plan, uint32_t baud);

}  // namespace qv
