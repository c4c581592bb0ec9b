// The wireless key table outside the window: an entry as the module's memory-read reply gives
// it, the key files the table is saved in, and the read of all 64 entries from the module.
//
// Entry n (1 .. 64) lives in the 8-byte slot at 0x000100 + 8·(n−1): the code bytes last first,
// the segment number, the play count, 0x00. A memory read returns the first five bytes.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "config/ConfigRecord.h"
#include "link/Session.h"

namespace qv {

// Column 1 is HexText of bytes 2, 1, 0 (the code as the remote sends it, ending in a blank),
// column 2 byte 3 and column 3 byte 4 in decimal.
KeyRow DecodeKeyRowReply(const uint8_t five[5]);

// --- key files: section "zenvo_vaviz", per entry n "key" n, "vadio" n, "times" n
extern const char* const kKeyFileSection;
// The cell texts a missing key gives: a free entry that plays nothing.
extern const char* const kKeyFileDefaultCode;   // "FF FF FF"
extern const char* const kKeyFileDefaultValue;  // "0"

// The file a name chosen in a file dialog stands for: its extension replaced by ".INI", or
// ".INI" added to a name without one. Key files come from a system that ignores the case of
// names: when that file does not exist but one whose name differs from it only in case does,
// that one is meant. Empty for an empty name.
QString KeyFilePath(const QString& chosen);

// Entries 1 .. 64; a missing file or key gives the defaults. A file that is there but cannot be
// read (a folder, a FIFO, a device, no permission) gives the defaults too, and in *error the
// message for the error box ("Unable to read <path>" and why).
std::vector<KeyRow> LoadKeyFile(const QString& path, QString* error = nullptr);

// Writes "key" n, "vadio" n, "times" n for n = 1 .. 64 in turn, each key updated in place and
// every other line of an existing file kept; rows past the given ones are written empty. The
// file is written once, in the encoding it was read in. When it cannot be written: false, with
// "Unable to write to <path>", the cause and that the file is unchanged in *error; the file is
// then as it was.
bool SaveKeyFile(const QString& path, const std::vector<KeyRow>& rows, QString* error = nullptr);

// --- the read from the module
constexpr uint32_t kKeyEntryTimeoutMs = 1000;

struct KeyTableRead {
  int rows = 0;          // entries read, from entry 1 on
  bool stopped = false;  // the caller asked it to stop
  QString message;       // why it ended early; empty when all 64 were read
  bool Complete() const { return rows == kKeyEntries; }
};

// Reads entries 1 .. 64 one after the other: ReadTarget becomes 1, each entry's memory-read
// frame goes out and its reply is awaited (the wait runs the poll itself, so the read takes
// about the line time). onRow gets each entry as it comes. The read ends early when a frame
// cannot be sent, when an entry gets no answer within entryTimeoutMs, or when stop() says so
// (checked while waiting).
KeyTableRead ReadKeyTable(Session& session,
                          const std::function<void(int row, const KeyRow&)>& onRow,
                          uint32_t entryTimeoutMs = kKeyEntryTimeoutMs,
                          const std::function<bool()>& stop = nullptr);

}  // namespace qv
