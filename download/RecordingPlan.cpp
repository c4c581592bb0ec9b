/*
 * Simulates a recording. Each file is opened as the recording would open it, numbered by its list
 * position, given addresses from the audio base on, and split into blocks with an erase at every
 * sector boundary. The resulting counts of bytes, erases and blocks drive CeilingSeconds.
 * ExpectedIndexSector and ReadPlannedAudio turn the same plan into the bytes a verification
 * expects to find.
 */
#include "download/RecordingPlan.h"

#include <algorithm>

#include "download/AudioFile.h"
#include "download/SegmentIndex.h"

namespace qv {

namespace {

constexpr uint32_t kFirstBlock = 240;
constexpr uint32_t kFirstBlockLowSpeed = 32;
constexpr double kWriteStartWait = 0.050;
constexpr double kEraseWait = 0.035;
constexpr double kBlockWait = 0.001;

// Frame sizes as the recording sends them.
const uint64_t kWriteEnable = BuildWriteEnable().size();
// Two write-enables and the erase frame, as EraseSector sends them.
const uint64_t kErase = 2 * kWriteEnable + BuildSectorErase(0).size();
const uint64_t kEntryWrite = kWriteEnable + BuildMemoryWrite(0, EmptyEntry()).size();
const uint64_t kBlockHeader = kWriteEnable + BuildBlockWrite(0, 0).size();

}  // namespace

RecordingPlan PlanRecording(const std::vector<RecordingFile>& files, const QString& model,
                            bool lowSpeed) {
  RecordingPlan plan;
  plan.model = model;
  plan.lowSpeed = lowSpeed;
  plan.memoryLimit = MemoryLimitFor(model);
  const uint32_t limit = plan.memoryLimit;
  const uint32_t firstBlock = lowSpeed ? kFirstBlockLowSpeed : kFirstBlock;

  // Write-start; the index sector's erase; the header entry.
  plan.lineBytes = BuildWriteStart().size() + kErase + kEntryWrite;
  plan.erases = 1;

  // Files past the 255th are still listed, but they get no segment number.
  const int count = std::min(static_cast<int>(files.size()), kMaxSegments);
  uint32_t wa = kAudioBase;
  plan.files.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    PlannedFile p;
    p.file = files[i];
    AudioRefusal refusal;
    const std::optional<AudioFileInfo> audio = OpenAudioFile(p.file.path, &refusal);
    p.accepted = audio.has_value();
    if (audio) {
      p.formatCode = audio->formatCode;
      p.dataSize = audio->dataSize;
      p.dataHeld = audio->dataHeld;
    } else {
      p.reason = refusal.reason;
    }
    // Past the 255th file there is no segment number left.
    if (static_cast<int>(i) < count) p.segment = static_cast<int>(i) + 1;
    // Refused or unnumbered files take no address and no entry write.
    if (p.segment == 0 || !p.accepted) {
      plan.files.push_back(std::move(p));
      continue;
    }

    const uint32_t start = wa;
    const uint64_t wanted = uint64_t{start} + p.dataHeld;
    const uint32_t end = wanted > limit ? limit : static_cast<uint32_t>(wanted);
    // A file that starts below the limit is cut there. One that starts at or past the limit is
    // left out: its end is held at the limit and no block is written.
    p.cut = wanted > limit && start < limit;
    p.leftOut = wanted > limit && start >= limit;
    p.start = start & 0xFFFFFF;
    p.end = end;
    plan.lineBytes += kEntryWrite;
    // A sector's first block is short and stops at the data's end; any other block fills the
    // rest of its page.
    while (wa < end) {
      uint32_t length;
      // The audio base lies on a sector boundary, so the first stored file begins with an erase.
      if (wa % kSectorSize == 0) {
        ++plan.erases;
        plan.lineBytes += kErase;
        length = std::min(firstBlock, end - wa);
        plan.firstBlocks.push_back(static_cast<uint16_t>(length));
      } else {
        // The block may run past end, so wa can pass it; writeEnd keeps that position.
        length = kPageSize - wa % kPageSize;
      }
      ++plan.blocks;
      plan.lineBytes += kBlockHeader + length;
      wa += length;
    }
    p.writeEnd = wa;
    if (end > start) plan.audioBytes += end - start;
    plan.files.push_back(std::move(p));
  }
  plan.writeEnd = wa;
  // Numbers past the last file get empty entries: with 3 files, 252 more entry writes.
  plan.lineBytes += uint64_t(kMaxSegments - count) * kEntryWrite;
  return plan;
}

double RecordingPlan::CeilingSeconds(uint32_t baud, uint32_t eraseMs) const {
  if (baud == 0) return 0;
  // At 9600 baud a byte takes about 1.04 ms.
  const double byteTime = 10.0 / baud;
  // The erase reply crosses the line back after the module's erase time.
  const double reply = eraseMs / 1000.0 + BuildEraseDoneReply().size() * byteTime;
  double seconds =
      lineBytes * byteTime + kWriteStartWait + erases * kEraseWait + blocks * kBlockWait;
  // The index sector's erase has no block behind it: only the wait.
  if (erases > 0) seconds += std::max(0.0, reply - kEraseWait);
  for (const uint16_t length : firstBlocks)
    seconds += std::max(0.0, reply - ((kBlockHeader + length) * byteTime + kEraseWait));
  return seconds;
}

// Starts from an erased sector and writes only what the recording writes, so a refused file's
// entry stays erased.
Bytes ExpectedIndexSector(const RecordingPlan& plan) {
  Bytes sector(kSectorSize, kErasedByte);
  auto put = [&](uint32_t entry, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), sector.begin() + kIndexEntrySize * entry);
  };
  int count = 0;
  for (const PlannedFile& p : plan.files) {
    if (p.segment == 0) continue;
    // The count is the highest number given, refused files included.
    count = std::max(count, p.segment);
    // A refused file's entry is never written: it stays erased. One the full memory left out
    // is marked empty.
    if (p.accepted)
      put(static_cast<uint32_t>(p.segment),
          p.leftOut ? EmptyEntry() : SegmentEntry(p.formatCode, p.start, p.end));
  }
  put(0, HeaderEntry(static_cast<uint8_t>(count)));
  // Only numbers above the count are marked empty.
  for (int c = count + 1; c <= kMaxSegments; ++c) put(static_cast<uint32_t>(c), EmptyEntry());
  return sector;
}

// Rejects a file whose format or sizes changed since planning, then reads it forward exactly once.
bool ReadPlannedAudio(const PlannedFile& file, std::vector<AudioRange>* ranges, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = file.file.name + QStringLiteral(": ") + why;
    return false;
  };
  AudioRefusal refusal;
  std::optional<AudioFileInfo> audio = OpenAudioFile(file.file.path, &refusal);
  if (!audio) return fail(QStringLiteral("cannot be read as planned (%1)").arg(refusal.reason));
  if (audio->formatCode != file.formatCode || audio->dataSize != file.dataSize ||
      audio->dataHeld != file.dataHeld)
    return fail(QStringLiteral("has changed since it was planned"));

  uint64_t at = 0;  // data bytes read so far
  // Skipped bytes pass through this 64 KiB buffer.
  Bytes skip(64 * 1024);
  for (AudioRange& r : *ranges) {
    // Each range must lie within [start, max(end, writeEnd)) and must not start before data
    // already read, because the file is only read forward.
    if (r.address < file.start || uint64_t{r.address} + r.n > std::max(file.end, file.writeEnd) ||
        r.address - file.start < at)
      return fail(QStringLiteral("range 0x%1 is not in order inside its segment")
                      .arg(r.address, 6, 16, QLatin1Char('0')));
    const uint64_t offset = r.address - file.start;
    while (at < offset) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(skip.size(), offset - at));
      audio->ReadData(skip.data(), n);
      at += n;
    }
    r.bytes.resize(r.n);
    audio->ReadData(r.bytes.data(), r.n);
    at += r.n;
  }
  return true;
}

}  // namespace qv
