#include "download/ContinuousRecording.h"

#include <QFileInfo>
#include <algorithm>

#include "download/AudioFile.h"
#include "download/FlashWrites.h"
#include "download/SegmentIndex.h"

namespace qv {

namespace {

constexpr uint32_t kWriteStartWaitMs = 50;
constexpr uint32_t kFirstBlock = 240;
constexpr uint32_t kFirstBlockLowSpeed = 32;
constexpr int kLogNameBytes = 28;

QString Hex24(uint32_t a) {
  return QStringLiteral("0x") +
         QStringLiteral("%1").arg(a & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

uint32_t MemoryLimitFor(const QString& model) {
  return model == QLatin1String("HCX") ? 0xFFFFFE : 0x7FFFFF;
}

int GbkByteLength(const QString& text) {
  int bytes = 0;
  for (const uint c : text.toUcs4()) bytes += c < 0x80 ? 1 : (c < 0x10000 ? 2 : 4);
  return bytes;
}

QString RecordingLogLine(const QString& name, int segment, uint32_t lengthMs) {
  QString line = QStringLiteral("文件： ") + name;
  const int bytes = GbkByteLength(line);
  if (bytes < kLogNameBytes) line += QString(kLogNameBytes - bytes, QLatin1Char(' '));
  return line + QStringLiteral("  段号：") + QString::number(segment) +
         QStringLiteral("      长度：") + QString::number(lengthMs);
}

RecordingResult ContinuousRecording::Run(const RecordingRequest& request) {
  request_ = request;
  result_ = RecordingResult{};
  session_.ClearWriteFailures();

  observer_.RecordingStarting();
  if (request_.batch) {
    switch (observer_.SetBeforeDownload()) {
      case RecordingObserver::ConfigStep::Confirmed:
        break;
      case RecordingObserver::ConfigStep::Refused:
        result_.ending = RecordingResult::Ending::SetRefused;
        return result_;
      case RecordingObserver::ConfigStep::NotConfirmed:
        // Sought again and written afresh, as a module that did not confirm an erase.
        session_.DevicePresent = 0;
        session_.BatchState = 2;
        result_.ending = RecordingResult::Ending::SetNotConfirmed;
        return result_;
    }
  }
  MemoryLimit = MemoryLimitFor(request_.model);
  observer_.RecordingRunning();
  session_.StopFlag = 0;

  session_.Send(BuildWriteStart());
  session_.WaitMs(kWriteStartWaitMs);
  EraseSector(session_, kIndexBase);
  session_.WaitMs(kEraseFirstWaitMs);
  WaitEraseReply(session_);  // a missing reply is not acted on here

  // Segment numbers are 8-bit and entry 0 is the header: files past the 255th have no place.
  const int listed = static_cast<int>(request_.files.size());
  const int count = std::min(listed, kMaxSegments);
  SendWriteEnable(session_);
  session_.Send(BuildMemoryWrite(kIndexBase, HeaderEntry(static_cast<uint8_t>(count))));

  if (listed > 0) observer_.FileSelected(0);
  WriteAddress = kAudioBase;
  for (int i = 0; i < count; ++i) {
    const RecordingFile& file = request_.files[static_cast<size_t>(i)];
    observer_.FileStarting(i);
    const uint32_t t0 = session_.Now();
    observer_.LogLine(RecordingLogLine(file.name, i + 1, file.lengthMs));
    DownloadAudioFile(static_cast<uint8_t>(i), file);
    if (request_.pace) session_.PumpUntil(t0 + file.lengthMs);
    session_.PumpUntil(session_.Now() - 1);  // serve pending events once
    if (session_.StopFlag) {
      if (result_.ending == RecordingResult::Ending::Complete)
        result_.ending = RecordingResult::Ending::Stopped;
      break;
    }
    observer_.FileSelected(i + 1);
  }
  if (listed > kMaxSegments && result_.ending == RecordingResult::Ending::Complete) {
    result_.leftOut += listed - kMaxSegments;
    observer_.LogLine(
        QStringLiteral("Not stored: %1 files from %2 on; the module's index holds %3 segments")
            .arg(listed - kMaxSegments)
            .arg(request_.files[kMaxSegments].name)
            .arg(kMaxSegments));
  }

  for (int c = count + 1; c <= kMaxSegments; ++c) {
    SendWriteEnable(session_);
    session_.Send(BuildMemoryWrite(IndexEntryAddress(static_cast<uint32_t>(c)), EmptyEntry()));
  }
  result_.writeFailures = session_.WriteFailures();
  result_.firstWriteFailure = session_.FirstWriteFailure();
  return result_;
}

bool ContinuousRecording::DownloadAudioFile(uint8_t index, const RecordingFile& file) {
  AudioRefusal refusal;
  std::optional<AudioFileInfo> audio = OpenAudioFile(file.path, &refusal);
  if (!audio) {
    ++result_.refused;
    observer_.Refused(file.path, refusal.message, refusal.reason);
    return false;
  }

  const uint32_t start = WriteAddress;
  // 64 bits: a declared size near 4 GB must not wrap past the limit.
  const uint64_t wanted = uint64_t{start} + audio->dataSize;
  const uint32_t end = wanted > MemoryLimit ? MemoryLimit : static_cast<uint32_t>(wanted);
  if (wanted > MemoryLimit) {
    if (start >= MemoryLimit) {
      ++result_.leftOut;
      observer_.LogLine(QStringLiteral("Memory full: %1 was not stored (segment %2 is empty)")
                            .arg(file.name)
                            .arg(index + 1));
    } else {
      ++result_.cut;
      observer_.LogLine(QStringLiteral("Memory full: %1 was cut at %2, %3 of %4 bytes stored")
                            .arg(file.name, Hex24(end))
                            .arg(end - start)
                            .arg(audio->dataSize));
    }
  }

  SendWriteEnable(session_);
  // A file the full memory left out gets the empty entry: a start past the end (or, on the
  // 16 MB model, a start wrapped to 0x000000) would make the module play whatever it found.
  const bool leftOut = start >= MemoryLimit;
  session_.Send(BuildMemoryWrite(
      IndexEntryAddress(index + 1u),
      leftOut ? EmptyEntry() : SegmentEntry(audio->formatCode, start & 0xFFFFFF, end)));
  if (!leftOut) ++result_.segments;

  const uint64_t total = end > start ? end - start : 0;
  uint8_t block[kPageSize];
  while (WriteAddress < end) {
    observer_.Progress(static_cast<uint32_t>((WriteAddress - start) * uint64_t{100} / total));
    session_.WaitMs(1);
    if (session_.StopFlag) return true;
    if (WriteAddress % kSectorSize == 0) {
      EraseSector(session_, WriteAddress);
      SendWriteEnable(session_);
      uint32_t length = request_.lowSpeed ? kFirstBlockLowSpeed : kFirstBlock;
      length = std::min(length, end - WriteAddress);
      audio->ReadData(block, length);
      SendBlock(WriteAddress, block, length);
      session_.WaitMs(kEraseFirstWaitMs);
      WaitEraseReply(session_);
      WriteAddress += length;
      if (session_.ErasePending && request_.batch) {
        // The module did not confirm the erase: look for it again and start afresh.
        session_.StopFlag = 1;
        session_.DevicePresent = 0;
        session_.BatchState = 2;
        result_.ending = RecordingResult::Ending::EraseNotConfirmed;
        observer_.LogLine(QStringLiteral("The module did not confirm the erase of sector %1")
                              .arg(Hex24(WriteAddress - length)));
      }
    } else {
      SendWriteEnable(session_);
      // The rest of the page, also past the end of the data: the block never crosses a page.
      const uint32_t length = kPageSize - WriteAddress % kPageSize;
      audio->ReadData(block, length);
      SendBlock(WriteAddress, block, length);
      WriteAddress += length;
    }
  }
  observer_.Progress(100);
  return true;
}

void ContinuousRecording::SendBlock(uint32_t address, const uint8_t* data, uint32_t length) {
  session_.Send(BuildBlockWrite(address, static_cast<uint16_t>(length)));
  session_.Send(data, length);
  result_.audioBytes += length;
}

}  // namespace qv
