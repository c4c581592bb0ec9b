/*
 * Builds a list of checks from the configuration frames, the plan's index sector and each stored
 * segment's audio. Each check is a start address, the bytes expected there and a way to name the
 * place. The checks are then read back in order and every differing byte is recorded. Progress
 * counts bytes across all checks, and the first failed read ends the run.
 */
#include "download/Verify.h"

#include <algorithm>

#include "download/AudioFile.h"
#include "download/SegmentIndex.h"
#include "link/MemoryRead.h"

namespace qv {

namespace {

constexpr uint32_t kAudioEdge = 16;  // bytes checked at each end of a segment
constexpr uint32_t kAudioRuns = 8;   // runs checked between the edges
constexpr uint32_t kAudioRun = 5;    // one memory read

struct Check {
  uint32_t address;
  Bytes expected;
  // Turns a mismatching address into the place reported for it.
  std::function<QString(uint32_t)> where;
};

void Append(QString* problem, const QString& more) {
  if (!problem->isEmpty()) *problem += QStringLiteral("; ");
  *problem += more;
}

QString IndexPlace(uint32_t a) {
  // Address 0x001030 is entry 3, given 16-byte entries starting at the index base 0x001000.
  const uint32_t entry = (a - kIndexBase) / kIndexEntrySize;
  return entry == 0 ? QStringLiteral("segment index header")
                    : QStringLiteral("segment index entry %1").arg(entry);
}

// The sampled parts of [start, end): both edges and runs spread evenly between them, merged
// where they touch.
std::vector<AudioRange> SampleRanges(uint32_t start, uint32_t end) {
  // For length 100, the edges are [0,16) and [84,100) and the runs start at offsets 16, 25, …, 79.
  // Merging gives [0,21), six separate runs, and [79,100).
  const uint32_t length = end - start;
  // A segment of 32 bytes or less gets only its edges, which merge into one range covering all of
  // it.
  const uint32_t edge = std::min(kAudioEdge, length);
  std::vector<std::pair<uint32_t, uint32_t>> spans = {{start, start + edge}, {end - edge, end}};
  if (length > 2 * kAudioEdge) {
    const uint32_t between = length - 2 * kAudioEdge;
    // When the middle is 5 bytes or less, every run starts at its beginning and is clipped to it.
    const uint32_t room = between > kAudioRun ? between - kAudioRun : 0;
    for (uint32_t k = 0; k < kAudioRuns; ++k) {
      const uint32_t a =
          start + kAudioEdge + static_cast<uint32_t>(uint64_t{room} * k / (kAudioRuns - 1));
      spans.push_back({a, std::min(a + kAudioRun, end - kAudioEdge)});
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<AudioRange> ranges;
  for (const auto& [a, b] : spans) {
    // Spans that touch or overlap are joined; the max keeps a contained span from shortening the
    // range.
    if (!ranges.empty() && a <= ranges.back().address + ranges.back().n) {
      const uint32_t last = ranges.back().address + ranges.back().n;
      ranges.back().n += std::max(b, last) - last;
    } else {
      ranges.push_back(AudioRange{a, b - a, {}});
    }
  }
  return ranges;
}

}  // namespace

VerifyReport VerifyModule(Session& session, const RecordingPlan* plan, const SetFrames* config,
                          const std::function<void(uint32_t, uint32_t)>& progress,
                          VerifyScope scope, uint32_t readDepth) {
  VerifyReport report;
  std::vector<Check> checks;

  if (config) {
    // A configuration with a problem is not compared, and the report says why.
    if (config->problem.isEmpty())
      checks.push_back(Check{kConfigBase, ConfigSectorAfterSet(*config), ConfigSectorPlace});
    else
      Append(&report.problem,
             QStringLiteral("the configuration was not compared: ") + config->problem);
  }
  if (plan) {
    checks.push_back(Check{kIndexBase, ExpectedIndexSector(*plan), IndexPlace});
    for (const PlannedFile& f : plan->files) {
      if (!f.HasAudio()) continue;
      std::vector<AudioRange> ranges =
          scope == VerifyScope::Full
              ? std::vector<AudioRange>{{f.start, std::max(f.end, f.writeEnd) - f.start, {}}}
              : SampleRanges(f.start, f.end);
      QString error;
      // A file that cannot be read skips only its own segment; the other segments are still
      // compared.
      if (!ReadPlannedAudio(f, &ranges, &error)) {
        Append(&report.problem,
               QStringLiteral("segment %1 was not compared: %2").arg(f.segment).arg(error));
        continue;
      }
      const QString place =
          QStringLiteral("audio of segment %1 (%2)").arg(f.segment).arg(f.file.name);
      for (AudioRange& r : ranges)
        checks.push_back(Check{r.address, std::move(r.bytes), [place](uint32_t) { return place; }});
    }
  }

  uint32_t total = 0;
  for (const Check& c : checks) total += static_cast<uint32_t>(c.expected.size());
  if (progress) progress(0, total);

  for (const Check& c : checks) {
    const uint32_t size = static_cast<uint32_t>(c.expected.size());
    ReadOptions options;
    options.depth = readDepth;
    const uint32_t before = report.bytesRead;
    if (progress)
      options.progress = [&](uint32_t done, uint32_t) { progress(before + done, total); };
    Bytes got;
    const ReadResult r = ReadMemoryRange(session, c.address, size, &got, options);
    // Only the bytes that came back are compared, so a short read adds no mismatches for the rest.
    for (size_t i = 0; i < got.size(); ++i) {
      const uint8_t want = c.expected[i];
      if (got[i] == want) continue;
      const uint32_t a = c.address + static_cast<uint32_t>(i);
      report.mismatches.push_back(VerifyMismatch{a, want, got[i], c.where(a)});
    }
    report.bytesRead += static_cast<uint32_t>(got.size());
    if (progress) progress(report.bytesRead, total);
    if (!r.ok) {
      // Every further read would wait its whole time for nothing.
      Append(&report.problem, r.error);
      return report;
    }
  }
  return report;
}

}  // namespace qv
