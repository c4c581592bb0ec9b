// Reading a module back: read (its memory into a file), extract (its segments, configuration
// and key table into files a download takes again), write-image (a file into its memory).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "app/FileSave.h"
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "cli/Programming.h"
#include "cli/ReadBack.h"
#include "config/ConfigExtract.h"
#include "config/SetConfiguration.h"
#include "config/SettingsConfig.h"
#include "download/AudioFile.h"
#include "download/FlashWrites.h"
#include "download/SegmentIndex.h"
#include "download/SegmentWav.h"
#include "link/MemoryRead.h"

namespace qv::cli {

namespace {

// The pause after the write-start frame, before CmdWriteImage sends the first erase.
constexpr uint32_t kWriteStartWaitMs = 50;
// How many single differences Mismatches and CmdExtract print; beyond this they are only counted.
constexpr int kMismatchesShown = 10;

// The whole memory of the model: HCX has 16 MiB, the others 8 MiB.
uint32_t MemorySize(const QString& model) {
  // Any model other than HCX, including none, is taken as 8 MiB: 8u << 20 is 8388608 bytes, and
  // 16u << 20 is 16777216.
  return model == QLatin1String("HCX") ? 16u << 20 : 8u << 20;
}

// Zero-pads to six hex digits, which covers a 24-bit address: 8192 prints as 0x002000.
QString Hex24(uint32_t a) { return QStringLiteral("0x%1").arg(a, 6, 16, QLatin1Char('0')); }

// Decimal, hexadecimal after 0x, or a whole number of KiB or MiB ("64K", "2M").
bool ParseSize(const QString& text, uint64_t* value) {
  // Example values: "64K" gives 64 × 1024 = 65536, "0x2000" gives 8192, and "0x10K" fails, because
  // hex is read only without a suffix. A value above 2^32 is refused before it is scaled, so the
  // product always fits in 64 bits.
  QString t = text.trimmed();
  uint64_t unit = 1;
  if (t.endsWith(QLatin1Char('K'), Qt::CaseInsensitive)) unit = 1024;
  if (t.endsWith(QLatin1Char('M'), Qt::CaseInsensitive)) unit = 1024 * 1024;
  if (unit > 1) t.chop(1);
  bool ok = false;
  const uint64_t v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && unit == 1
                         ? t.mid(2).toULongLong(&ok, 16)
                         : t.toULongLong(&ok, 10);
  if (!ok || v > (uint64_t{1} << 32)) return false;
  *value = v * unit;
  return true;
}

// Options shared by read, extract and write-image; here --port names a single port.
void AddModuleOptions(QCommandLineParser& p) {
  AddPortOption(p, false);
  p.addOption(Opt("model",
                  "The module's model (KXA100, KXA200, KXB500, RT10, RS10, HCX); HCX has 16 "
                  "MiB of memory, the others 8 MiB.",
                  "model"));
  p.addOption(Opt("low-speed", "Connect at 9600 baud."));
  p.addOption(Opt("high-speed", "Switch the module and the line to 460800 baud first."));
}

struct ModuleArgs {
  QString port;
  QString model;
  bool lowSpeed = false;
  bool highSpeed = false;
};

// Unlike TakePorts, this requires --port. An empty model is allowed and means the 8 MiB size; any
// other model must be one of ModelItems.
bool ReadModuleArgs(const QCommandLineParser& p, ModuleArgs* a, QString* why) {
  a->port = p.value(QStringLiteral("port"));
  a->model = p.value(QStringLiteral("model"));
  a->lowSpeed = p.isSet(QStringLiteral("low-speed"));
  a->highSpeed = p.isSet(QStringLiteral("high-speed"));
  if (a->port.isEmpty()) {
    *why = QStringLiteral("--port is missing");
    return false;
  }
  if (!a->model.isEmpty() && !ModelItems().contains(a->model)) {
    *why = QStringLiteral("--model %1: not a model (%2)").arg(a->model, ModelItems().join(", "));
    return false;
  }
  if (a->lowSpeed && a->highSpeed) {
    *why = QStringLiteral("--low-speed and --high-speed exclude each other");
    return false;
  }
  return true;
}

// Prints the reason for a failed connection, so callers only need to return the code.
int Connect(Module& m, const ModuleArgs& a) {
  QString why;
  const int code = m.Connect(a.port, a.lowSpeed, a.highSpeed, &why);
  if (code != kDone) Err(QStringLiteral("qv_cli: %1").arg(why));
  return code;
}

// "1.2 MiB of 8.0 MiB  15%  17.3 KiB/s  7:42 left", redrawn on a terminal at most ten times a
// second.
class ProgressLine {
 public:
  // clock_ starts at construction, so the rate and the time left count from the moment the line
  // was made.
  explicit ProgressLine(const QString& what) : what_(what) { clock_.start(); }
  void operator()(uint64_t done, uint64_t total) {
    // Redraws at most every 100 ms. A call with done at or past total always draws, so the final
    // 100% is shown.
    if (done < total && redraw_.isValid() && redraw_.elapsed() < 100) return;
    redraw_.start();
    const double seconds = clock_.elapsed() / 1000.0;
    // The rate stays 0 for the first 0.2 s, which shows "?" rather than an estimate from too few
    // bytes. Example: 1 MiB of 8 MiB after 16 s gives 64 KiB/s, 12%, and 7 MiB / 64 KiB/s = 112 s
    // left.
    const double rate = seconds > 0.2 ? done / seconds : 0;
    Progress(QStringLiteral("%1 %2 of %3  %4%  %5/s  %6 left")
                 .arg(what_, Bytes(done), Bytes(total))
                 .arg(total ? done * 100 / total : 100, 3)
                 .arg(Bytes(static_cast<uint64_t>(rate)))
                 .arg(rate > 0 ? Duration((total - done) / rate) : QStringLiteral("?")));
  }
  double Seconds() const { return clock_.elapsed() / 1000.0; }

 private:
  QString what_;
  QElapsedTimer clock_;
  QElapsedTimer redraw_;
};

// A read of the module that says why it fell short; the exit code for it.
int ShortRead(const ReadResult& r) {
  // Ctrl-C takes precedence. Otherwise a port failure gives kPortError and any other shortfall
  // gives kNoModule.
  if (r.stopped) return kStopped;
  return r.portFailed ? kPortError : kNoModule;
}

// The progress callback adds offset so that several reads can share one line: with offset 300000
// and total 1000000, a read that has done 5000 bytes draws 305000 of 1000000. A zero total falls
// back to the read's own length n.
ReadOptions Options(uint32_t depth, ProgressLine* line, uint64_t offset = 0, uint64_t total = 0) {
  ReadOptions o;
  o.depth = depth;
  o.stop = [] { return Interrupted(); };
  if (line)
    o.progress = [line, offset, total](uint32_t done, uint32_t n) {
      (*line)(offset + done, total ? total : n);
    };
  return o;
}

// Wraps the bytes in a QByteArray for SaveWhole and prefixes any failure with the path.
bool SaveBytes(const QString& path, const qv::Bytes& bytes, QString* why) {
  QString cause;
  if (SaveWhole(path,
                QByteArray(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qsizetype>(bytes.size())),
                &cause))
    return true;
  *why = QStringLiteral("%1: %2").arg(path, cause);
  return false;
}

// One index entry as the module holds it.
struct Entry {
  // Segment means the entry decoded and passed every check. Empty means it equals EmptyEntry,
  // Erased means all 0xFF, and Damaged covers every other entry.
  enum class Kind { Segment, Empty, Erased, Damaged } kind;
  uint8_t formatCode = 0;
  uint32_t start = 0, end = 0;
};

// Entry n starts n entries into the index; entry 0 is the header, which CmdExtract reads
// separately. Empty is tested before Erased.
Entry ReadEntry(const qv::Bytes& index, int n, uint32_t memory) {
  const auto at = index.begin() + static_cast<long>(kIndexEntrySize) * n;
  const qv::Bytes e(at, at + kIndexEntrySize);
  if (e == EmptyEntry()) return {Entry::Kind::Empty};
  if (std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0xFF; }))
    return {Entry::Kind::Erased};
  // Byte 0 is the format code. Bytes 1 to 3 hold the start and bytes 4 to 6 the end, each 24-bit
  // big-endian: 00 20 00 gives 0x002000.
  Entry s{Entry::Kind::Segment, e[0], uint32_t{e[1]} << 16 | uint32_t{e[2]} << 8 | e[3],
          uint32_t{e[4]} << 16 | uint32_t{e[5]} << 8 | e[6]};
  // An entry is Damaged if its format code is above kFormat11025Hz4Bit, if SegmentEntry does not
  // rebuild the same bytes, or if its start is below kAudioBase, its end before its start, or its
  // end past memory. Memory follows --model, so an HCX segment ending above 8 MiB counts as
  // Damaged when no --model is given.
  if (e[0] > kFormat11025Hz4Bit || SegmentEntry(s.formatCode, s.start, s.end) != e ||
      s.start < kAudioBase || s.end < s.start || s.end > memory)
    s.kind = Entry::Kind::Damaged;
  return s;
}

// The first differences, then how many there were.
class Mismatches {
 public:
  // want must hold at least got.size() bytes. Every differing byte is counted, but only the first
  // kMismatchesShown are printed, each with its absolute address.
  void Compare(const qv::Bytes& got, const qv::Bytes& want, uint32_t address) {
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == want[i]) continue;
      if (++count_ <= kMismatchesShown)
        Out(QStringLiteral("mismatch at %1: 0x%2, should be 0x%3")
                .arg(Hex24(address + static_cast<uint32_t>(i)))
                .arg(got[i], 2, 16, QLatin1Char('0'))
                .arg(want[i], 2, 16, QLatin1Char('0')));
    }
  }
  uint64_t Count() const { return count_; }

 private:
  uint64_t count_ = 0;
};

}  // namespace

// The parser needs a value for --verify, so a bare --verify becomes --verify=sample. If the next
// argument is full or sample, it is left for the parser to take as the value. For example,
// "--verify DIR" becomes "--verify=sample DIR", while "--verify full" is unchanged.
QStringList WithVerifyValue(const QStringList& args) {
  QStringList out;
  for (int i = 0; i < args.size(); ++i) {
    const bool valueFollows = i + 1 < args.size() && (args[i + 1] == QLatin1String("full") ||
                                                      args[i + 1] == QLatin1String("sample"));
    out << (args[i] == QLatin1String("--verify") && !valueFollows
                ? QStringLiteral("--verify=sample")
                : args[i]);
  }
  return out;
}

// The caller's help text comes first, followed by the shared explanation of both scopes.
void AddVerifyOption(QCommandLineParser& parser, const char* help) {
  parser.addOption(QCommandLineOption(
      QStringLiteral("verify"),
      QString::fromUtf8(help) +
          QStringLiteral(" --verify reads back a sample, --verify=full every byte written "
                         "(exit code 6 on a mismatch)."),
      QStringLiteral("sample|full")));
}

// Without --verify, verify and scope keep whatever the caller set. Any value other than sample or
// full, such as --verify=quick, is refused.
bool ReadVerifyOption(const QCommandLineParser& parser, bool* verify, VerifyScope* scope,
                      QString* why) {
  if (!parser.isSet(QStringLiteral("verify"))) return true;
  const QString v = parser.value(QStringLiteral("verify"));
  *verify = true;
  if (v == QLatin1String("sample")) {
    *scope = VerifyScope::Sample;
  } else if (v == QLatin1String("full")) {
    *scope = VerifyScope::Full;
  } else {
    *why = QStringLiteral("--verify=%1: give --verify or --verify=full").arg(v);
    return false;
  }
  return true;
}

void AddReadDepthOption(QCommandLineParser& parser) {
  parser.addOption(Opt("read-depth",
                       "Read requests in flight at most while the module's replies name their "
                       "address (default 8; 1 reads one at a time).",
                       "N"));
}

// Without the option, depth keeps the caller's default. A value that is not a number, or lies
// outside 1 to kMaxReadDepth, is refused.
bool ReadDepthOption(const QCommandLineParser& parser, uint32_t* depth, QString* why) {
  if (!parser.isSet(QStringLiteral("read-depth"))) return true;
  bool ok = false;
  const uint32_t v = parser.value(QStringLiteral("read-depth")).toUInt(&ok);
  if (!ok || v < 1 || v > kMaxReadDepth) {
    *why = QStringLiteral("--read-depth: a number from 1 to %1").arg(kMaxReadDepth);
    return false;
  }
  *depth = v;
  return true;
}

// The range is validated against the model's memory and read with a progress line. FILE is written
// only after a complete read; a short read keeps its bytes in FILE.partial instead.
int CmdRead(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Reads the module's memory into FILE: the whole memory of the model unless --start and\n"
      "--length say otherwise. FILE appears only once everything is read; a short read leaves\n"
      "what came in FILE.partial and ends with a non-zero exit code."));
  AddModuleOptions(p);
  p.addOption(Opt("start", "The first address (default 0; 0x… for hexadecimal).", "ADDR"));
  p.addOption(Opt("length", "Bytes to read (K and M for KiB and MiB).", "N"));
  AddReadDepthOption(p);
  p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Where the bytes go."));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  ModuleArgs a;
  QString why;
  if (!ReadModuleArgs(p, &a, &why)) return BadArguments(p, why);
  if (p.positionalArguments().size() != 1) return BadArguments(p, QStringLiteral("give one FILE"));
  const QString path = p.positionalArguments()[0];
  if (QFileInfo(path).isDir()) return BadArguments(p, QStringLiteral("%1 is a folder").arg(path));
  // Known before a read that may take half an hour, not after it.
  const QFileInfo where(QFileInfo(path).absolutePath());
  if (!where.isDir() || !where.isWritable())
    return BadArguments(p, QStringLiteral("%1: no folder to write it in").arg(path));
  const uint32_t memory = MemorySize(a.model);
  uint64_t start = 0, length = 0;
  if (p.isSet(QStringLiteral("start")) && !ParseSize(p.value(QStringLiteral("start")), &start))
    return BadArguments(p, QStringLiteral("--start: an address such as 0x2000"));
  if (start >= memory)
    return BadArguments(p, QStringLiteral("--start %1 is past the model's memory (%2)")
                               .arg(Hex24(static_cast<uint32_t>(start)), Bytes(memory)));
  // Without --length the read runs to the end of memory: HCX with --start 0x800000 reads 8 MiB.
  length = memory - start;
  if (p.isSet(QStringLiteral("length")) &&
      (!ParseSize(p.value(QStringLiteral("length")), &length) || length == 0))
    return BadArguments(p, QStringLiteral("--length: a number of bytes such as 4096 or 64K"));
  // Both values are 64-bit, so a large --length cannot wrap around and slip past this check.
  if (start + length > memory)
    return BadArguments(p, QStringLiteral("%1 bytes from %2 run past the model's memory (%3)")
                               .arg(length)
                               .arg(Hex24(static_cast<uint32_t>(start)), Bytes(memory)));
  uint32_t depth = kDefaultReadDepth;
  if (!ReadDepthOption(p, &depth, &why)) return BadArguments(p, why);

  Module m;
  if (const int code = Connect(m, a); code != kDone) return code;
  ProgressLine line(QStringLiteral("read"));
  qv::Bytes data;
  const ReadResult r = ReadMemoryRange(m.Link(), static_cast<uint32_t>(start),
                                       static_cast<uint32_t>(length), &data, Options(depth, &line));
  // On a short read, any bytes that arrived are saved to FILE.partial. The message gives the byte
  // counts, the cause, where the partial bytes went or why saving them failed, and that FILE was
  // not written.
  if (!r.ok) {
    QString where = QStringLiteral("nothing was kept");
    if (!data.empty()) {
      const QString partial = path + QStringLiteral(".partial");
      QString error;
      where = SaveBytes(partial, data, &error)
                  ? QStringLiteral("the %1 read from %2 are in %3")
                        .arg(Bytes(data.size()), Hex24(static_cast<uint32_t>(start)), partial)
                  : error;
    }
    Err(QStringLiteral("qv_cli: short read, %1 of %2 bytes: %3; %4; %5 was not written")
            .arg(data.size())
            .arg(length)
            .arg(r.error, where, path));
    return ShortRead(r);
  }
  if (!SaveBytes(path, data, &why)) {
    Err(QStringLiteral("qv_cli: %1").arg(why));
    return kFailed;
  }
  // The rate divides by at least 0.001 s, so an instant read does not divide by zero.
  Out(QStringLiteral("read %1 bytes from %2 into %3 in %4 (%5/s)")
          .arg(data.size())
          .arg(Hex24(static_cast<uint32_t>(start)), path, Duration(line.Seconds()))
          .arg(Bytes(static_cast<uint64_t>(data.size() / std::max(line.Seconds(), 0.001)))));
  return kDone;
}

// Files from another module are refused before anything is read. The configuration sector and the
// segment index are read first, then each valid segment is written as a WAV into AUDIO. Finally
// the settings and key files are written, and checked by rebuilding the configuration bytes from
// them.
int CmdExtract(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Reads a module back into FOLDER: every segment its index names as a WAV file the module\n"
      "takes again (FOLDER/AUDIO/001.wav …, in segment order), the configuration as a settings\n"
      "file (FOLDER/VO_vaviz.INI, with TYPE and PARITY) and, where the record says wireless,\n"
      "the key table as a key file (FOLDER/keys.INI). Downloading them into a blank module of\n"
      "the same model and firmware clones the module:\n"
      "  qv_cli download --port P --configure --settings FOLDER/VO_vaviz.INI \\\n"
      "      [--keys FOLDER/keys.INI] --verify=full FOLDER/AUDIO"));
  AddModuleOptions(p);
  AddReadDepthOption(p);
  p.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("Where the files go."));
  if (!ParseOrExplain(p, args)) return kBadArguments;
  ModuleArgs a;
  QString why;
  if (!ReadModuleArgs(p, &a, &why)) return BadArguments(p, why);
  if (p.positionalArguments().size() != 1)
    return BadArguments(p, QStringLiteral("give one FOLDER"));
  uint32_t depth = kDefaultReadDepth;
  if (!ReadDepthOption(p, &depth, &why)) return BadArguments(p, why);
  const QDir folder(p.positionalArguments()[0]);
  const QString audio = folder.filePath(QStringLiteral("AUDIO"));
  // A path that exists but is not a folder is refused; a missing folder is created below.
  if (QFileInfo(folder.path()).exists() && !QFileInfo(folder.path()).isDir())
    return BadArguments(p, QStringLiteral("%1 is not a folder").arg(folder.path()));
  // Files of another module beside these would be downloaded with them: nothing is written
  // over.
  const QString ini = folder.filePath(QStringLiteral("VO_vaviz.INI"));
  const QString keys = folder.filePath(QStringLiteral("keys.INI"));
  // AUDIO counts as used if it holds any entry, hidden entries included.
  if (QDir(audio).exists() &&
      !QDir(audio).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    return BadArguments(
        p, QStringLiteral("%1 already holds files: extract into a new folder").arg(audio));
  for (const QString& f : {ini, keys})
    if (QFileInfo::exists(f))
      return BadArguments(p, QStringLiteral("%1 exists: extract into a new folder").arg(f));
  // mkpath also creates FOLDER itself when it is missing.
  if (!QDir().mkpath(audio))
    return BadArguments(p, QStringLiteral("%1: cannot make it").arg(audio));

  Module m;
  if (const int code = Connect(m, a); code != kDone) return code;
  Session& s = m.Link();
  const uint32_t memory = MemorySize(a.model);

  qv::Bytes config, index;
  // The index is read only if the configuration read succeeded. Either failure ends the command
  // before any audio is read.
  ReadResult r =
      ReadMemoryRange(s, kConfigBase, kConfigSectorUsed, &config, Options(depth, nullptr));
  if (r.ok) r = ReadMemoryRange(s, kIndexBase, kSectorSize, &index, Options(depth, nullptr));
  if (!r.ok) {
    Err(QStringLiteral("qv_cli: the configuration and the segment index could not be read: %1")
            .arg(r.error));
    return ShortRead(r);
  }

  QStringList notes;
  std::vector<std::pair<int, Entry>> segments;
  const qv::Bytes header(index.begin(), index.begin() + kIndexEntrySize);
  // The header is valid only if it equals HeaderEntry built from its own count byte: header[1] = 5
  // must match HeaderEntry(5) exactly. Otherwise count is -1 and no gaps are reported.
  const int count = header == HeaderEntry(header[1]) ? header[1] : -1;
  if (count < 0) notes << QStringLiteral("the segment index has no valid header entry");
  uint64_t total = 0;
  // All entries from 1 to kMaxSegments are scanned, so segments past the header's count are still
  // extracted.
  for (int n = 1; n <= kMaxSegments; ++n) {
    const Entry e = ReadEntry(index, n, memory);
    if (e.kind == Entry::Kind::Segment) {
      segments.push_back({n, e});
      // total is the sum of all segment lengths, which the shared progress line needs as its end.
      total += e.end - e.start;
    } else if (e.kind == Entry::Kind::Damaged) {
      notes << QStringLiteral("segment %1's index entry is damaged; it is left out").arg(n);
    } else if (n <= count) {
      notes << QStringLiteral(
                   "segment %1 has no audio (%2): the files after it take lower "
                   "numbers when downloaded")
                   .arg(n)
                   .arg(e.kind == Entry::Kind::Erased ? QStringLiteral("its file was refused")
                                                      : QStringLiteral("it was left out"));
    }
  }
  if (count >= 0 && count != static_cast<int>(segments.size()))
    notes << QStringLiteral("the index counts %1 files, %2 have audio")
                 .arg(count)
                 .arg(segments.size());

  ProgressLine line(QStringLiteral("extract"));
  uint64_t done = 0;
  for (const auto& [n, e] : segments) {
    qv::Bytes data;
    // Each read is offset by the bytes already done, so one progress line spans every segment.
    r = ReadMemoryRange(s, e.start, e.end - e.start, &data, Options(depth, &line, done, total));
    if (!r.ok) {
      Err(QStringLiteral("qv_cli: segment %1 could not be read: %2").arg(n).arg(r.error));
      return ShortRead(r);
    }
    done += data.size();
    // The file name is derived from the index number n, not from how many files have been written
    // so far.
    const QString path = QDir(audio).filePath(SegmentFileName(n));
    if (!SaveBytes(path, SegmentWav(e.formatCode, data), &why)) {
      Err(QStringLiteral("qv_cli: %1").arg(why));
      return kFailed;
    }
  }

  // ExtractConfig gets the model, the firmware version and the port along with the raw
  // configuration bytes.
  const ExtractedConfig x = ExtractConfig(config, a.model, s.DeviceVersion, a.port);
  notes << x.notes;
  // Files are written only when ExtractConfig reports a configuration, and the key file only when
  // wireless is on.
  if (x.configured) {
    if (!WriteExtractedSettings(ini, x, &why) ||
        (x.wireless && !WriteExtractedKeys(keys, x, &why))) {
      Err(QStringLiteral("qv_cli: %1").arg(why));
      return kFailed;
    }
    // What Set makes of these files, byte for byte against what the module holds.
    SettingsRequest request{ini, {}, x.wireless ? keys : QString()};
    QString unused;
    // The pairs are parsed as --set would parse them; unused takes any parse message and is not
    // read.
    ParseSetPairs(x.sets, &request.overrides, &unused);
    // ConfigSectorAfterSet gives the bytes Set would leave. Each of the kConfigSectorUsed bytes is
    // compared with what was read from the module.
    const qv::Bytes again =
        ConfigSectorAfterSet(BuildSetFrames(BuildSetInput(request, s.DeviceVersion, nullptr)));
    int differ = 0;
    for (uint32_t i = 0; i < kConfigSectorUsed; ++i)
      if (again[i] != config[i] && ++differ <= kMismatchesShown)
        notes << QStringLiteral("the settings file gives 0x%1 at %2, the module holds 0x%3")
                     .arg(again[i], 2, 16, QLatin1Char('0'))
                     .arg(Hex24(i))
                     .arg(config[i], 2, 16, QLatin1Char('0'));
    if (differ > 0 && a.model.isEmpty())
      notes << QStringLiteral("no --model was given: the flags byte reads differently by model");
    if (differ > kMismatchesShown)
      notes << QStringLiteral("… and %1 more bytes of the configuration")
                   .arg(differ - kMismatchesShown);
  }
  // Notes are printed only after every file has been written.
  for (const QString& n : notes) Out(QStringLiteral("note: %1").arg(n));
  Out(QStringLiteral("%1 segment(s), %2, into %3")
          .arg(segments.size())
          .arg(Bytes(total))
          .arg(audio));
  if (x.configured) {
    Out(QStringLiteral("configuration into %1%2")
            .arg(ini, x.wireless ? QStringLiteral(", key table into %1").arg(keys) : QString()));
    QString sets;
    for (const QString& pair : x.sets) sets += QStringLiteral(" --set ") + pair;
    // The clone command repeats each x.sets pair as a --set option after the settings file: a pair
    // A=1 adds " --set A=1".
    Out(QStringLiteral("to clone it: qv_cli download --port PORT%1 --configure --settings %2%3%4 "
                       "--verify=full %5")
            .arg(a.model.isEmpty() ? QString() : QStringLiteral(" --model ") + a.model, ini,
                 x.wireless ? QStringLiteral(" --keys ") + keys : QString(), sets, audio));
  } else {
    Out(QStringLiteral("to clone it: qv_cli download --port PORT%1 --verify=full %2")
            .arg(a.model.isEmpty() ? QString() : QStringLiteral(" --model ") + a.model, audio));
  }
  return kDone;
}

// Alignment, size and file are checked before connecting. Each sector is then erased, its
// non-blank pages written, write failures checked, and the erase reply awaited before the next
// sector. An optional read-back compares the result with the image.
int CmdWriteImage(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Writes FILE into the module's memory from --start on, exactly: every 4096-byte sector it\n"
      "covers is erased (so the rest of its last sector reads 0xFF afterwards) and every page\n"
      "that is not all 0xFF is written. Each erase counts only once the module confirms it."));
  AddModuleOptions(p);
  p.addOption(Opt("start", "Where the image goes: a multiple of 4096 (default 0).", "ADDR"));
  AddVerifyOption(p, "Read the module back afterwards and compare with the image:");
  AddReadDepthOption(p);
  p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The image."));
  if (!ParseOrExplain(p, WithVerifyValue(args))) return kBadArguments;
  ModuleArgs a;
  QString why;
  if (!ReadModuleArgs(p, &a, &why)) return BadArguments(p, why);
  bool verify = false;
  VerifyScope scope = VerifyScope::Sample;
  if (!ReadVerifyOption(p, &verify, &scope, &why)) return BadArguments(p, why);
  uint32_t depth = kDefaultReadDepth;
  if (!ReadDepthOption(p, &depth, &why)) return BadArguments(p, why);
  if (p.positionalArguments().size() != 1) return BadArguments(p, QStringLiteral("give one FILE"));
  uint64_t start = 0;
  if (p.isSet(QStringLiteral("start")) && !ParseSize(p.value(QStringLiteral("start")), &start))
    return BadArguments(p, QStringLiteral("--start: an address such as 0x2000"));
  if (start % kSectorSize != 0)
    return BadArguments(p, QStringLiteral("--start %1 is not a multiple of 4096 (a sector)")
                               .arg(Hex24(static_cast<uint32_t>(start))));
  const QString path = p.positionalArguments()[0];
  const QFileInfo info(path);
  if (!info.isFile()) return BadArguments(p, QStringLiteral("%1: not a file").arg(path));
  const uint32_t memory = MemorySize(a.model);
  // An empty file is refused, as there would be nothing to erase or write.
  if (info.size() == 0) return BadArguments(p, QStringLiteral("%1 is empty").arg(path));
  if (start + static_cast<uint64_t>(info.size()) > memory)
    return BadArguments(
        p, QStringLiteral("%1 (%2) from %3 runs past the model's memory (%4)")
               .arg(path, Bytes(info.size()), Hex24(static_cast<uint32_t>(start)), Bytes(memory)));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return BadArguments(p, QStringLiteral("%1: %2").arg(path, file.errorString()));
  const QByteArray read = file.readAll();
  // readAll must return every byte the file info reported, or nothing is sent.
  if (read.size() != info.size())
    return BadArguments(p, QStringLiteral("%1: could not be read whole").arg(path));
  const qv::Bytes image(read.begin(), read.end());
  const uint32_t base = static_cast<uint32_t>(start);
  const uint32_t size = static_cast<uint32_t>(image.size());

  Module m;
  if (const int code = Connect(m, a); code != kDone) return code;
  Session& s = m.Link();
  // Failures are cleared first, so WriteFailures counts only this image's writes.
  s.ClearWriteFailures();
  ProgressLine line(QStringLiteral("write"));
  s.Send(BuildWriteStart());
  s.WaitMs(kWriteStartWaitMs);
  uint32_t pages = 0;
  for (uint32_t offset = 0; offset < size; offset += kSectorSize) {
    // Ctrl-C is checked only at sector boundaries. Every sector below the reported address has
    // been written and its erase confirmed.
    if (Interrupted()) {
      Err(QStringLiteral("qv_cli: stopped; the image is written up to %1")
              .arg(Hex24(base + offset)));
      return kStopped;
    }
    // The module takes a sector's pages while its erase runs; the next erase waits for the
    // reply.
    EraseSector(s, base + offset);
    // Pages run through the sector but stop at the image's end. The last page of an image whose
    // size is not a whole number of pages is padded with kErasedByte.
    for (uint32_t page = offset; page < offset + kSectorSize && page < size; page += kPageSize) {
      uint8_t block[kPageSize];
      for (uint32_t i = 0; i < kPageSize; ++i)
        block[i] = page + i < size ? image[page + i] : kErasedByte;
      // A page of all 0xFF is neither sent nor counted, because the erase already leaves those
      // bytes at 0xFF.
      if (std::all_of(block, block + kPageSize, [](uint8_t b) { return b == 0xFF; })) continue;
      // Each page write is a write-enable, then the block-write header, then the page bytes.
      SendWriteEnable(s);
      s.Send(BuildBlockWrite(base + page, static_cast<uint16_t>(kPageSize)));
      s.Send(block, kPageSize);
      ++pages;
      line(page + kPageSize, size);
    }
    // Send failures are checked once per sector, before the erase reply is awaited.
    if (s.WriteFailures() > 0) {
      Err(QStringLiteral("qv_cli: the image is not written whole: %1").arg(s.FirstWriteFailure()));
      return kPortError;
    }
    if (!WaitEraseReply(s)) {
      Err(QStringLiteral("qv_cli: the module did not confirm the erase of the sector at %1; "
                         "the image is not written whole")
              .arg(Hex24(base + offset)));
      return kNoModule;
    }
    // The progress line advances to the sector's end, clamped to the image size.
    line(std::min(offset + kSectorSize, size), size);
  }
  Out(QStringLiteral("%1 written from %2 in %3: %4 sector(s) erased, %5 page(s) written")
          .arg(Bytes(size), Hex24(base), Duration(line.Seconds()))
          .arg((size + kSectorSize - 1) / kSectorSize)
          .arg(pages));
  if (!verify) return kDone;

  // The sample: each sector's first and last 16 bytes.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  // Full reads the whole image as one range. The sample takes 16 bytes from each end of every
  // sector, or the whole piece when a sector holds 32 bytes or less. For 5000 bytes that gives
  // (0,16), (4080,16), (4096,16) and (4984,16), 64 bytes in all.
  if (scope == VerifyScope::Full) {
    ranges.push_back({0, size});
  } else {
    for (uint32_t offset = 0; offset < size; offset += kSectorSize) {
      const uint32_t end = std::min(offset + kSectorSize, size);
      if (end - offset <= 32) {
        ranges.push_back({offset, end - offset});
      } else {
        ranges.push_back({offset, 16});
        ranges.push_back({end - 16, 16});
      }
    }
  }
  uint64_t total = 0;
  for (const auto& rg : ranges) total += rg.second;
  ProgressLine check(QStringLiteral("verify"));
  Mismatches mismatches;
  uint64_t done = 0;
  for (const auto& [offset, n] : ranges) {
    qv::Bytes got;
    const ReadResult r =
        ReadMemoryRange(s, base + offset, n, &got, Options(depth, &check, done, total));
    // Bytes are compared before r.ok is checked, so a range that arrived only in part is still
    // compared as far as it goes.
    mismatches.Compare(got, qv::Bytes(image.begin() + offset, image.begin() + offset + got.size()),
                       base + offset);
    done += got.size();
    if (!r.ok) {
      Err(QStringLiteral("qv_cli: verify incomplete: %1").arg(r.error));
      return ShortRead(r);
    }
  }
  // Any mismatch exits kVerifyMismatch, after the number of bytes read back and mismatches found
  // is printed.
  if (mismatches.Count() > 0) {
    Out(QStringLiteral("%1 bytes read back, %2 mismatch(es)").arg(done).arg(mismatches.Count()));
    return kVerifyMismatch;
  }
  Out(QStringLiteral("verified: %1 read back").arg(Bytes(done)));
  return kDone;
}

}  // namespace qv::cli
