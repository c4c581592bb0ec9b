/*
 * Builds the plain-text report shown for a RecordingPlan before a download. It gives the audio
 * memory used against the model's room, counts the files by outcome with a detail line for each
 * exception, and gives a lower bound on the download time from the plan's line figures at the
 * given baud.
 */
#include "download/Estimate.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "download/SegmentIndex.h"

namespace qv {

namespace {

// Whole minutes are added only from 60 s on, using the rounded value. For example, 75.4 gives
// "75.4 s (1 min 15 s)", while 59.96 prints as "60.0 s" with no minutes.
QString Seconds(double s) {
  QString text = QStringLiteral("%1 s").arg(s, 0, 'f', 1);
  if (s >= 60) {
    const long whole = std::lround(s);
    text +=
        QStringLiteral(" (%1 min %2 s)").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
  }
  return text;
}

}  // namespace

QString EstimateReport(const RecordingPlan& plan, uint32_t baud) {
  QStringList lines;

  // A limit at or below kAudioBase gives 0 rather than an unsigned wrap, and the percent is then
  // 0.
  const uint32_t room = plan.memoryLimit > kAudioBase ? plan.memoryLimit - kAudioBase : 0;
  // The last page of a segment is padded: what the next segment cannot use counts.
  const uint32_t end = std::min(plan.writeEnd, plan.memoryLimit);
  const uint32_t used = end > kAudioBase ? end - kAudioBase : 0;
  // Tenths cut, not rounded: 100.0 only when it is full.
  const double percent = room ? std::floor(1000.0 * used / room) / 10 : 0.0;
  // Cutting matters near full: 9999 of 10000 bytes gives floor(999.9) / 10 = 99.9, where
  // formatting 99.99 to one decimal would show 100.0.
  lines << QStringLiteral("Memory used: %1 of %2 bytes (%3 %), %4")
               .arg(used)
               .arg(room)
               .arg(percent, 0, 'f', 1)
               .arg(plan.model.isEmpty() ? QStringLiteral("any model but HCX")
                                         : QStringLiteral("model \"%1\"").arg(plan.model));

  int stored = 0, refused = 0, cut = 0, leftOut = 0, past = 0;
  QStringList details;
  // Cases are checked in this order: past the index (segment 0), refused, left out, stored. A cut
  // file counts as both stored and cut, and a short file may also be cut.
  for (const PlannedFile& p : plan.files) {
    if (p.segment == 0) {
      ++past;
      details << QStringLiteral("Not stored: %1: the module's index holds %2 segments")
                     .arg(p.file.name)
                     .arg(kMaxSegments);
    } else if (!p.accepted) {
      ++refused;
      details << QStringLiteral("Refused: %1 (segment %2 stays erased): %3")
                     .arg(p.file.name)
                     .arg(p.segment)
                     .arg(p.reason);
    } else if (p.leftOut) {
      ++leftOut;
      details << QStringLiteral("Left out: %1 (segment %2): the memory is full")
                     .arg(p.file.name)
                     .arg(p.segment);
    } else {
      ++stored;
      if (p.dataHeld < p.dataSize)
        details << QStringLiteral("Short: %1 (segment %2): declares %3 bytes, holds %4")
                       .arg(p.file.name)
                       .arg(p.segment)
                       .arg(p.dataSize)
                       .arg(p.dataHeld);
      if (p.cut) {
        ++cut;
        details << QStringLiteral("Cut: %1 (segment %2): %3 of %4 bytes stored, the memory is full")
                       .arg(p.file.name)
                       .arg(p.segment)
                       .arg(p.end - p.start)
                       .arg(p.dataHeld);
      }
    }
  }
  // Listed counts every planned file. Each other count is appended only when it is not zero.
  QString files = QStringLiteral("Files: %1 listed, %2 stored").arg(plan.files.size()).arg(stored);
  if (refused) files += QStringLiteral(", %1 refused").arg(refused);
  if (cut) files += QStringLiteral(", %1 cut").arg(cut);
  if (leftOut) files += QStringLiteral(", %1 left out").arg(leftOut);
  if (past) files += QStringLiteral(", %1 past %2").arg(past).arg(kMaxSegments);
  lines << files << details;

  // The time is a floor taken from the plan's line bytes, erases and blocks at this baud. A real
  // download only takes longer.
  lines << QStringLiteral(
               "Download time at %1 baud: at least %2 (the protocol's ceiling: %3 bytes on the "
               "line, %4 sector erases, %5 blocks%6)")
               .arg(baud)
               .arg(Seconds(plan.CeilingSeconds(baud)))
               .arg(plan.lineBytes)
               .arg(plan.erases)
               .arg(plan.blocks)
               .arg(plan.lowSpeed ? QStringLiteral(", low speed") : QString());
  // The report ends with a newline after its last line.
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace qv
