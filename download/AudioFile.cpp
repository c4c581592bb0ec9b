#include "download/AudioFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "app/RegularFile.h"

namespace qv {

namespace {

constexpr qint64 kHeaderBytes = 36;
// The search reads this much at a time; a multiple of 4 keeps the words aligned.
constexpr qint64 kScanBlock = 64 * 1024;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads until n bytes are in or the file ends: a short count means the end, -1 an error.
qint64 ReadFully(QFile& f, uint8_t* buffer, qint64 n) {
  qint64 got = 0;
  while (got < n) {
    const qint64 r = f.read(reinterpret_cast<char*>(buffer) + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

struct Format {
  uint8_t channels;
  uint16_t rate;
  uint8_t bits;
  uint8_t code;
};
// Tested in this order; the first match gives the code.
constexpr Format kFormats[] = {
    {1, 11025, 8, kFormat11025Hz8Bit},
    {1, 11025, 16, kFormat11025Hz16Bit},
    {1, 22050, 16, kFormat22050Hz16Bit},
    {1, 11025, 4, kFormat11025Hz4Bit},
};

// The log's words for a header no row matches. The test itself uses the low bytes only; the
// text shows the whole fields so that 96000 Hz does not read as 30464 Hz.
QString FormatRefusalReason(const uint8_t* header) {
  const uint32_t channels = header[22] | header[23] << 8;
  const uint32_t rate = Le32(header + 24);
  const uint32_t bits = header[34] | header[35] << 8;
  if (header[22] != 1) {
    return channels == 2 ? QStringLiteral("stereo") : QStringLiteral("%1 channels").arg(channels);
  }
  const uint16_t rateLow = header[24] | header[25] << 8;
  if (rateLow != 11025 && rateLow != 22050) return QStringLiteral("%1 Hz").arg(rate);
  return QStringLiteral("%1 Hz %2-bit").arg(rate).arg(bits);
}

enum class Scan { Found, NotFound, ReadError };

// From the current position (36), reads aligned words until one is "data"; leaves the file
// just after that word. Stops at the end of the file.
Scan FindDataWord(QFile& f) {
  std::vector<uint8_t> block(kScanBlock);
  qint64 blockStart = f.pos();
  for (;;) {
    const qint64 got = ReadFully(f, block.data(), kScanBlock);
    if (got < 0) return Scan::ReadError;
    for (qint64 i = 0; i + 4 <= got; i += 4) {
      if (std::memcmp(block.data() + i, "data", 4) == 0) {
        return f.seek(blockStart + i + 4) ? Scan::Found : Scan::ReadError;
      }
    }
    if (got < kScanBlock) return Scan::NotFound;
    blockStart += got;
  }
}

}  // namespace

AudioFileInfo::AudioFileInfo() = default;
AudioFileInfo::AudioFileInfo(AudioFileInfo&&) noexcept = default;
AudioFileInfo& AudioFileInfo::operator=(AudioFileInfo&&) noexcept = default;
AudioFileInfo::~AudioFileInfo() = default;

uint32_t AudioFileInfo::ReadData(uint8_t* buffer, uint32_t n) {
  const uint32_t wanted = std::min(n, unread_);
  unread_ -= wanted;
  qint64 got = 0;
  if (wanted > 0 && file_ && !fileEnded_) {
    got = ReadFully(*file_, buffer, wanted);
    // A file shorter than it declares, or one that fails, supplies nothing more.
    if (got < wanted) fileEnded_ = true;
    got = std::max<qint64>(got, 0);
  }
  std::memset(buffer + got, kErasedByte, n - got);
  return static_cast<uint32_t>(got);
}

QString AudioRefusalText(const QString& path) {
  return QStringLiteral("不能识别") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) +
         QStringLiteral("请提供说明书上指定的文件格式。");
}

std::optional<AudioFileInfo> OpenAudioFile(const QString& path, AudioRefusal* refusal) {
  auto refuse = [&](const QString& reason) -> std::optional<AudioFileInfo> {
    if (refusal) {
      refusal->message = AudioRefusalText(path);
      refusal->reason = reason;
    }
    return std::nullopt;
  };

  auto file = std::make_unique<QFile>(path);
  QString why;
  if (!OpenRegularFile(*file, path, &why)) {
    // A FIFO or a device is not read at all: it could wait or run for ever.
    return refuse(why.startsWith(QLatin1String("not a regular file"))
                      ? why
                      : QStringLiteral("cannot be opened: ") + why);
  }
  uint8_t header[kHeaderBytes];
  const qint64 got = ReadFully(*file, header, kHeaderBytes);
  if (got < 0) return refuse(QStringLiteral("cannot be read: ") + file->errorString());
  if (got < kHeaderBytes) return refuse(QStringLiteral("shorter than a WAV header"));

  // Every file goes through the search before it is classified.
  switch (FindDataWord(*file)) {
    case Scan::Found:
      break;
    case Scan::NotFound:
      return refuse(QStringLiteral("no data chunk"));
    case Scan::ReadError:
      return refuse(QStringLiteral("cannot be read: ") + file->errorString());
  }
  uint8_t size[4];
  const qint64 sizeGot = ReadFully(*file, size, 4);
  if (sizeGot < 0) return refuse(QStringLiteral("cannot be read: ") + file->errorString());
  if (sizeGot < 4) return refuse(QStringLiteral("data chunk size cut short"));

  const uint8_t channels = header[22];
  const uint16_t rate = static_cast<uint16_t>(header[24] | header[25] << 8);
  const uint8_t bits = header[34];
  for (const Format& f : kFormats) {
    if (channels == f.channels && rate == f.rate && bits == f.bits) {
      AudioFileInfo info;
      info.formatCode = f.code;
      info.dataSize = Le32(size);
      // A writer that streams puts a size it does not know yet (often 0xFFFFFFFF) there.
      const qint64 held = std::max<qint64>(0, file->size() - file->pos());
      info.dataHeld = static_cast<uint32_t>(std::min<qint64>(info.dataSize, held));
      info.unread_ = info.dataSize;
      info.file_ = std::move(file);
      return info;
    }
  }
  return refuse(FormatRefusalReason(header));
}

uint32_t AudioLengthMs(const QString& path) {
  QFile f;
  if (!OpenRegularFile(f, path, nullptr)) return 0;
  const qint64 fileSize = f.size();
  uint8_t riff[12];
  if (ReadFully(f, riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return 0;
  }
  // Walk the chunks by their sizes (bodies padded to even length) until the data chunk; the
  // fmt chunk must come before it.
  uint32_t byteRate = 0;
  bool haveFmt = false;
  qint64 pos = 12;
  while (pos + 8 <= fileSize) {
    uint8_t head[8];
    if (!f.seek(pos) || ReadFully(f, head, 8) != 8) return 0;
    const uint32_t size = Le32(head + 4);
    const qint64 body = pos + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      uint8_t fmt[12];
      if (size < 12 || ReadFully(f, fmt, 12) != 12) return 0;
      byteRate = Le32(fmt + 8);
      haveFmt = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFmt || byteRate == 0) return 0;
      const uint64_t bytes = std::min<uint64_t>(size, static_cast<uint64_t>(fileSize - body));
      const uint64_t ms = bytes * 1000 / byteRate;
      return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
    }
    pos = body + size + (size & 1);
  }
  return 0;
}

}  // namespace qv
