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

QString ModuleStoppedText(uint32_t sector) {
  return QStringLiteral(
             "the module stopped answering at %1; the recording is not complete: connect again "
             "and record again")
      .arg(Hex24(sector));
}

RecordingResult ContinuousRecording::Run(const RecordingRequest& request) {
  request_ = request;
  result_ = RecordingResult{};
  unanswered_ = 0;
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
  repliesSeen_ = session_.EraseReplies();

  session_.Send(BuildWriteStart());
  session_.WaitMs(kWriteStartWaitMs);
  EraseSector(session_, kIndexBase);
  session_.WaitMs(kEraseFirstWaitMs);
  if (!ConfirmErase(kIndexBase) || Ended()) return Finish();

  // Segment numbers are 8-bit and entry 0 is the header: files past the 255th have no place.
  const int listed = static_cast<int>(request_.files.size());
  const int count = std::min(listed, kMaxSegments);
  SendWriteEnable(session_);
  session_.Send(BuildMemoryWrite(kIndexBase, HeaderEntry(static_cast<uint8_t>(count))));

  if (listed > 0) observer_.FileSelected(0);
  WriteAddress = kAudioBase;
  for (int i = 0; i < count && !LineFailed(); ++i) {
    const RecordingFile& file = request_.files[static_cast<size_t>(i)];
    observer_.FileStarting(i);
    const uint32_t t0 = session_.Now();
    observer_.LogLine(RecordingLogLine(file.name, i + 1, file.lengthMs));
    DownloadAudioFile(static_cast<uint8_t>(i), file);
    if (Ended()) return Finish();
    if (request_.pace) session_.PumpUntil(t0 + file.lengthMs);
    session_.PumpUntil(session_.Now() - 1);  // serve pending events once
    if (session_.StopFlag) {
      if (result_.ending == RecordingResult::Ending::Complete)
        result_.ending = RecordingResult::Ending::Stopped;
      break;
    }
    observer_.FileSelected(i + 1);
  }
  if (Ended()) return Finish();
  if (listed > kMaxSegments && result_.ending == RecordingResult::Ending::Complete) {
    result_.leftOut += listed - kMaxSegments;
    observer_.LogLine(
        QStringLiteral("Not stored: %1 files from %2 on; the module's index holds %3 segments")
            .arg(listed - kMaxSegments)
            .arg(request_.files[kMaxSegments].name)
            .arg(kMaxSegments));
  }

  for (int c = count + 1; c <= kMaxSegments && !LineFailed(); ++c) {
    SendWriteEnable(session_);
    session_.Send(BuildMemoryWrite(IndexEntryAddress(static_cast<uint32_t>(c)), EmptyEntry()));
  }
  return Finish();
}

RecordingResult ContinuousRecording::Finish() {
  LineFailed();
  result_.writeFailures = session_.WriteFailures();
  result_.firstWriteFailure = session_.FirstWriteFailure();
  return result_;
}

bool ContinuousRecording::Ended() const {
  return result_.ending == RecordingResult::Ending::ModuleStopped ||
         result_.ending == RecordingResult::Ending::PortFailed;
}

bool ContinuousRecording::LineFailed() {
  if (session_.WriteFailures() == 0) return false;
  if (!Ended()) {
    result_.ending = RecordingResult::Ending::PortFailed;
    if (request_.batch) {
      // Look for a module again once the port works.
      session_.DevicePresent = 0;
      session_.BatchState = 2;
    }
  }
  return true;
}

bool ContinuousRecording::ConfirmErase(uint32_t sector) {
  if (LineFailed()) return false;  // the frames never left: nothing to wait for
  if (WaitEraseReply(session_)) {
    unanswered_ = 0;
    repliesSeen_ = session_.EraseReplies();
    return true;
  }
  if (request_.batch) {
    // The module did not confirm the erase: look for it again and start afresh.
    session_.StopFlag = 1;
    session_.DevicePresent = 0;
    session_.BatchState = 2;
    result_.ending = RecordingResult::Ending::EraseNotConfirmed;
    observer_.LogLine(
        QStringLiteral("The module did not confirm the erase of sector %1").arg(Hex24(sector)));
    return false;
  }
  // A module that sent any erase reply since the last look is still there: one lost reply.
  if (session_.EraseReplies() != repliesSeen_) unanswered_ = 0;
  repliesSeen_ = session_.EraseReplies();
  if (unanswered_++ == 0) unansweredFrom_ = sector;
  // A module that never answered anything on this line ("No Return") cannot be said to have
  // stopped: its recording runs on as it always did.
  const bool heardFrom = session_.DevicePresent == 255 || session_.EraseReplies() > 0;
  if (unanswered_ >= 2 && heardFrom) {
    result_.ending = RecordingResult::Ending::ModuleStopped;
    result_.stoppedAt = unansweredFrom_;
    return false;
  }
  observer_.LogLine(QStringLiteral("The module did not confirm the erase of sector %1; going on")
                        .arg(Hex24(sector)));
  return true;
}

bool ContinuousRecording::DownloadAudioFile(uint8_t index, const RecordingFile& file) {
  AudioRefusal refusal;
  std::optional<AudioFileInfo> audio = OpenAudioFile(file.path, &refusal);
  if (!audio) {
    ++result_.refused;
    observer_.Refused(file.path, refusal.message, refusal.reason);
    return false;
  }

  // A data chunk may declare more than the file holds (a writer that streams puts 0xFFFFFFFF
  // there): what the file holds is stored, not padding up to the declared size.
  const uint32_t size = audio->dataHeld;
  if (size < audio->dataSize) {
    observer_.LogLine(QStringLiteral("%1 declares %2 bytes, holds %3: the %3 bytes are stored")
                          .arg(file.name)
                          .arg(audio->dataSize)
                          .arg(size));
  }
  const uint32_t start = WriteAddress;
  // 64 bits: a size near 4 GB must not wrap past the limit.
  const uint64_t wanted = uint64_t{start} + size;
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
                            .arg(size));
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
    if (LineFailed()) return true;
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
      const bool goOn = ConfirmErase(WriteAddress);
      WriteAddress += length;
      if (!goOn && Ended()) return true;
    } else {
      SendWriteEnable(session_);
      // The rest of the page, also past the end of the data: the block never crosses a page.
      const uint32_t length = kPageSize - WriteAddress % kPageSize;
      audio->ReadData(block, length);
      SendBlock(WriteAddress, block, length);
      WriteAddress += length;
    }
  }
  if (LineFailed()) return true;
  observer_.Progress(100);
  return true;
}

void ContinuousRecording::SendBlock(uint32_t address, const uint8_t* data, uint32_t length) {
  session_.Send(BuildBlockWrite(address, static_cast<uint16_t>(length)));
  session_.Send(data, length);
  result_.audioBytes += length;
}

}  // namespace qv
