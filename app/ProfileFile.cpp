#include "app/ProfileFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <limits>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "app/FileSave.h"
#include "app/RegularFile.h"

namespace qv {
namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Gbk, Latin1 };

enum class LineKind { Other, Header, Key };

struct Line {
  QString text;  // without its line ending
  QString eol;   // "\r\n" or "\n"; empty for a last line that has none
  LineKind kind = LineKind::Other;
  QString name;  // of the section or the key, without the blanks around it
};

struct Profile {
  std::vector<Line> lines;
  QString eol = QStringLiteral("\r\n");  // for added lines: the file's own, CRLF for a new file
  Encoding encoding = Encoding::Utf8;
};

QString Sentence(QString text) {
  text = text.trimmed();
  if (text.isEmpty()) return QStringLiteral("The system gave no reason.");
  text[0] = text[0].toUpper();
  if (!text.endsWith(u'.')) text += u'.';
  return text;
}

// ---- reading ----------------------------------------------------------------------------------

QString Decode(const QByteArray& bytes, Encoding* encoding) {
  // Saved as "Unicode" by a Windows editor.
  if (bytes.startsWith("\xFF\xFE")) {
    *encoding = Encoding::Utf16LE;
    return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
  }
  if (bytes.startsWith("\xFE\xFF")) {
    *encoding = Encoding::Utf16BE;
    return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
  }
  const bool bom = bytes.startsWith(kUtf8Bom);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(bom ? bytes.mid(kUtf8Bom.size()) : bytes);
  if (!utf8.hasError()) {
    *encoding = bom ? Encoding::Utf8Bom : Encoding::Utf8;
    return text;
  }
  // Not UTF-8: the ANSI code page of a Chinese Windows system. Where the build has no GBK
  // converter, Latin-1 at least keeps every byte as one character.
  QStringDecoder gbk("GBK");
  if (gbk.isValid()) {
    *encoding = Encoding::Gbk;
    return gbk(bytes);
  }
  *encoding = Encoding::Latin1;
  return QString::fromLatin1(bytes);
}

bool SectionHeader(const QString& line, QString* name) {
  const QString trimmed = line.trimmed();
  if (!trimmed.startsWith(u'[')) return false;
  const qsizetype close = trimmed.lastIndexOf(u']');
  *name = (close > 0 ? trimmed.mid(1, close - 1) : trimmed.mid(1)).trimmed();
  return true;
}

// A "key=value" line; comments (";...") and lines without "=" are not keys.
bool KeyLine(const QString& line, QString* key) {
  const qsizetype equals = line.indexOf(u'=');
  if (equals < 0) return false;
  *key = line.left(equals).trimmed();
  return !key->isEmpty() && !key->startsWith(u';');
}

void Classify(Line* line) {
  if (SectionHeader(line->text, &line->name))
    line->kind = LineKind::Header;
  else if (KeyLine(line->text, &line->name))
    line->kind = LineKind::Key;
  else
    line->kind = LineKind::Other;
}

Profile Parse(const QString& text) {
  Profile profile;
  bool eolSeen = false;
  qsizetype start = 0;
  while (start < text.size()) {
    Line line;
    const qsizetype newline = text.indexOf(u'\n', start);
    if (newline < 0) {
      line.text = text.mid(start);
      start = text.size();
    } else {
      qsizetype end = newline;
      if (end > start && text.at(end - 1) == u'\r') --end;
      line.text = text.mid(start, end - start);
      line.eol = text.mid(end, newline + 1 - end);
      start = newline + 1;
      if (!eolSeen) {
        profile.eol = line.eol;
        eolSeen = true;
      }
    }
    Classify(&line);
    profile.lines.push_back(std::move(line));
  }
  return profile;
}

QString SystemError(int code) { return Sentence(qt_error_string(code)); }

// The file's bytes. A missing file is no error (*exists false); false with the reason when it
// is there but cannot be read. Only a regular file is opened: opening a FIFO waits for a writer,
// and a device would be read forever or touched (a serial port's lines change on open).
bool ReadBytes(const QString& path, QByteArray* bytes, bool* exists, QString* reason) {
  bytes->clear();
  *exists = false;
  QFile file;
  QString why;
  switch (OpenIfRegular(file, path, &why)) {
    case FileOpen::Missing:
      return true;
    case FileOpen::NotRegular:
      *exists = true;
      *reason = QStringLiteral("It is %1, not a regular file.").arg(why);
      return false;
    case FileOpen::Failed:
      *exists = true;
      *reason = Sentence(why);
      return false;
    case FileOpen::Opened:
      break;
  }
  *exists = true;
  *bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    *reason = Sentence(file.errorString());
    return false;
  }
  return true;
}

struct Loaded {
  Profile profile;
  QByteArray bytes;  // as read, to put back should an in-place write fail
  bool exists = false;
};

// False (with the reason) when the file is there but cannot be read, so that a write never
// replaces what it could not see.
bool Load(const QString& path, Loaded* loaded, QString* reason) {
  *loaded = Loaded();
  if (!ReadBytes(path, &loaded->bytes, &loaded->exists, reason)) return false;
  Encoding encoding = Encoding::Utf8;
  const QString text = Decode(loaded->bytes, &encoding);
  loaded->profile = Parse(text);
  loaded->profile.encoding = encoding;
  return true;
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString ValueOf(const Line& line) {
  QString value = line.text.mid(line.text.indexOf(u'=') + 1).trimmed();
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    value = value.mid(1, value.size() - 2);
  return value;
}

bool ParseInt(const QString& text, int* out) {
  int base = 10;
  bool negative = false;
  qsizetype i = 0;
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    i = 2;
  } else if (text.startsWith(u'$')) {
    base = 16;
    i = 1;
  } else if (text.startsWith(u'-') || text.startsWith(u'+')) {
    negative = text.front() == u'-';
    i = 1;
  }
  if (i == text.size()) return false;
  const qint64 limit = qint64(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
  qint64 number = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    if (digit < 0) return false;
    number = number * base + digit;
    if (number > limit) return false;
  }
  *out = static_cast<int>(negative ? -number : number);
  return true;
}

// ---- changing ---------------------------------------------------------------------------------

bool HasLineBreak(const QString& text) { return text.contains(u'\n') || text.contains(u'\r'); }

// Empty when the name or value fits on a line of its kind; else why not.
QString Unstorable(const QString& section, const QString& key, const QString& value) {
  const QString s = section.trimmed();
  const QString k = key.trimmed();
  if (s.isEmpty() || s.contains(u']') || HasLineBreak(s))
    return QStringLiteral("Invalid section name \"%1\".").arg(section);
  if (k.isEmpty() || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';') ||
      HasLineBreak(k))
    return QStringLiteral("Invalid key name \"%1\".").arg(key);
  if (HasLineBreak(value))
    return QStringLiteral("The value of %1 holds a line break, which the file cannot hold.").arg(k);
  return QString();
}

Line MakeLine(const QString& text, const QString& eol) {
  Line line{text, eol, LineKind::Other, QString()};
  Classify(&line);
  return line;
}

void Append(Profile* profile, const QString& text) {
  if (!profile->lines.empty() && profile->lines.back().eol.isEmpty())
    profile->lines.back().eol = profile->eol;
  profile->lines.push_back(MakeLine(text, profile->eol));
}

// Sets keys of one section as one key at a time would, each updated where the file has it
// (in any section of that name) or added after the last key of the first such section, in the
// order given (or with the section at the end of the file). The file is looked through once.
void SetAll(Profile* profile, const QString& section, const ProfileValues& values) {
  int sectionLine = -1;  // header of the first section of that name
  int lastKeyLine = -1;  // last key line of that first section
  QHash<QString, int> found;
  bool inSection = false;
  bool inFirstSection = false;
  for (int i = 0; i < static_cast<int>(profile->lines.size()); ++i) {
    const Line& line = profile->lines[i];
    if (line.kind == LineKind::Header) {
      inSection = SameName(line.name, section);
      inFirstSection = inSection && sectionLine < 0;
      if (inFirstSection) sectionLine = i;
      continue;
    }
    if (!inSection || line.kind != LineKind::Key) continue;
    if (inFirstSection) lastKeyLine = i;
    const QString folded = line.name.toCaseFolded();
    if (!found.contains(folded)) found.insert(folded, i);
  }

  // Keys the file does not have yet, in order; a name given twice keeps its first spelling.
  std::vector<std::pair<QString, QString>> added;
  QHash<QString, size_t> addedAt;
  for (const auto& [givenKey, value] : values) {
    const QString key = givenKey.trimmed();
    const QString folded = key.toCaseFolded();
    if (const auto it = found.constFind(folded); it != found.constEnd()) {
      // The name keeps the spelling the file has.
      Line& line = profile->lines[*it];
      line.text = line.name + u'=' + value;
    } else if (const auto at = addedAt.constFind(folded); at != addedAt.constEnd()) {
      added[*at].second = value;
    } else {
      addedAt.insert(folded, added.size());
      added.emplace_back(key, value);
    }
  }
  if (added.empty()) return;

  if (sectionLine < 0) {
    Append(profile, u'[' + section + u']');
    for (const auto& [key, value] : added) Append(profile, key + u'=' + value);
    return;
  }
  // After the section's last key, so blank lines that part it from the next stay there.
  const int after = lastKeyLine >= 0 ? lastKeyLine : sectionLine;
  Line& before = profile->lines[after];
  if (before.eol.isEmpty()) before.eol = profile->eol;
  std::vector<Line> lines;
  lines.reserve(added.size());
  for (const auto& [key, value] : added)
    lines.push_back(MakeLine(key + u'=' + value, profile->eol));
  profile->lines.insert(profile->lines.begin() + after + 1, lines.begin(), lines.end());
}

// ---- writing ----------------------------------------------------------------------------------

QString EncodingName(Encoding encoding) {
  return encoding == Encoding::Gbk ? QStringLiteral("the GBK code page")
                                   : QStringLiteral("Latin-1");
}

// The text in the file's own encoding; false with the reason when a character has no place in
// it (a GBK file keeps its code page, so that the program that reads it in that code page still
// can).
bool Encode(const QString& text, Encoding encoding, QByteArray* bytes, QString* reason) {
  switch (encoding) {
    case Encoding::Utf8:
      *bytes = text.toUtf8();
      return true;
    case Encoding::Utf8Bom:
      *bytes = kUtf8Bom + text.toUtf8();
      return true;
    case Encoding::Utf16LE:
      *bytes = QByteArray("\xFF\xFE") + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(text));
      return true;
    case Encoding::Utf16BE:
      *bytes = QByteArray("\xFE\xFF") + QByteArray(QStringEncoder(QStringEncoder::Utf16BE)(text));
      return true;
    case Encoding::Gbk:
    case Encoding::Latin1:
      break;
  }
  const auto encode = [encoding](const QString& s) {
    return encoding == Encoding::Gbk ? QByteArray(QStringEncoder("GBK")(s)) : s.toLatin1();
  };
  const auto decode = [encoding](const QByteArray& b) {
    return encoding == Encoding::Gbk ? QString(QStringDecoder("GBK")(b)) : QString::fromLatin1(b);
  };
  *bytes = encode(text);
  if (decode(*bytes) == text) return true;
  // Name the first character that does not survive.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString c = text.mid(i, n);
    if (decode(encode(c)) != c) {
      *reason = QStringLiteral("The file is written in %1, which has no character for \"%2\".")
                    .arg(EncodingName(encoding), c);
      return false;
    }
    i += n - 1;
  }
  *reason = QStringLiteral("The text cannot be written in %1.").arg(EncodingName(encoding));
  return false;
}

QString SyncError(QFileDevice& file) {
  return file.error() != QFileDevice::NoError ? Sentence(file.errorString())
#ifdef Q_OS_WIN
                                              : QStringLiteral("The data could not be synced.");
#else
                                              : SystemError(errno);
#endif
}

// The old bytes back over the first `changed` bytes, and the old length.
bool PutBack(QFile& file, const QByteArray& old, qint64 changed) {
  qint64 done = 0;
  // A size limit refuses even a truncation to a length past it: leave the length alone when it
  // is already right.
  return file.seek(0) &&
         WriteAll(file, old.constData(), std::min<qint64>(changed, old.size()), &done) &&
         (file.size() == old.size() || file.resize(old.size())) && Sync(file);
}

// Rewrites the file where it is. The file grows first, past its old end, so that a full disk or
// a size limit shows before any old byte is touched; the old bytes are then overwritten, and
// any failure writes back exactly what was changed. *intact says whether the old content is
// there after a failure.
bool WriteInPlace(const QString& path, const QByteArray& old, const QByteArray& bytes,
                  QString* cause, bool* intact) {
  *intact = true;
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
    *cause = Sentence(file.errorString());
    return false;
  }
  const auto fail = [&](qint64 changed) {
    *cause = file.error() != QFileDevice::NoError ? Sentence(file.errorString()) : SyncError(file);
    *intact = PutBack(file, old, changed);
    return false;
  };
  qint64 done = 0;
  if (bytes.size() > old.size()) {
    if (!file.seek(old.size()) ||
        !WriteAll(file, bytes.constData() + old.size(), bytes.size() - old.size(), &done))
      return fail(0);
  }
  const qint64 common = std::min(old.size(), bytes.size());
  if (!file.seek(0) || !WriteAll(file, bytes.constData(), common, &done)) return fail(done);
  if (bytes.size() < old.size() && !file.resize(bytes.size())) return fail(common);
  if (!Sync(file)) return fail(common);
  return true;
}

// Replaces the file with bytes: a new file beside it, synced, then renamed over it. Where the
// folder takes no new file, the existing file is rewritten in place.
bool WriteBytes(const QString& path, const Loaded& loaded, const QByteArray& bytes, QString* cause,
                bool* intact) {
  *intact = true;
  if (loaded.exists && !QFileInfo(path).isWritable()) {
    *cause = QStringLiteral("The file is read-only.");
    return false;
  }
  QSaveFile file(path);
  QString why;
  if (!OpenWhole(file, &why)) {
    *cause = Sentence(why);
    if (!loaded.exists) return false;
    return WriteInPlace(path, loaded.bytes, bytes, cause, intact);
  }
#ifndef Q_OS_WIN
  // The new file takes the old one's permissions (QSaveFile copies them) and, where this user
  // may give them, its owner and group: a station's file saved once by root stays its user's.
  struct stat st {};
  if (loaded.exists && ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
      (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Best effort: a user who may not give the file away keeps it, which is no failure.
    if (::fchown(file.handle(), st.st_uid, st.st_gid) != 0) {
    }
  }
#endif
  qint64 done = 0;
  if (!WriteAll(file, bytes.constData(), bytes.size(), &done)) {
    *cause = Sentence(file.errorString());
    file.cancelWriting();
    return false;
  }
  if (!Sync(file)) {
    *cause = SyncError(file);
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    *cause = Sentence(file.errorString());
    return false;
  }
  return true;
}

}  // namespace

QString NotARegularFile(const QString& path) {
  const QString kind = NonRegularKind(path);
  return kind.isEmpty() ? QString() : QStringLiteral("It is %1, not a regular file.").arg(kind);
}

QString ProfileSection::String(const QString& key, const QString& defaultValue) const {
  const auto it = values_.find(key.trimmed().toCaseFolded());
  return it == values_.end() ? defaultValue : it.value();
}

int ProfileSection::Int(const QString& key, int defaultValue) const {
  const auto it = values_.find(key.trimmed().toCaseFolded());
  int number = 0;
  return it != values_.end() && ParseInt(it.value(), &number) ? number : defaultValue;
}

bool ProfileSection::Bool(const QString& key, bool defaultValue) const {
  return Int(key, defaultValue ? 1 : 0) != 0;
}

ProfileSection ReadProfileSection(const QString& path, const QString& section, QString* error) {
  ProfileSection result;
  Loaded loaded;
  QString reason;
  if (!Load(path, &loaded, &reason)) {
    if (error) *error = reason;
    return result;
  }
  const QString name = section.trimmed();
  bool inSection = false;
  for (const Line& line : loaded.profile.lines) {
    if (line.kind == LineKind::Header) {
      inSection = SameName(line.name, name);
    } else if (inSection && line.kind == LineKind::Key) {
      const QString key = line.name.toCaseFolded();
      if (!result.values_.contains(key)) result.values_.insert(key, ValueOf(line));
    }
  }
  return result;
}

QString ReadProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& defaultValue) {
  return ReadProfileSection(path, section).String(key, defaultValue);
}

int ReadProfileInt(const QString& path, const QString& section, const QString& key,
                   int defaultValue) {
  return ReadProfileSection(path, section).Int(key, defaultValue);
}

bool ReadProfileBool(const QString& path, const QString& section, const QString& key,
                     bool defaultValue) {
  return ReadProfileSection(path, section).Bool(key, defaultValue);
}

bool WriteProfileStrings(const QString& path, const QString& section, const ProfileValues& values,
                         QString* error) {
  Loaded loaded;
  QString cause;
  bool intact = true;
  const auto fail = [&] {
    if (error) {
      const QString state = !loaded.exists ? QStringLiteral("No file was made.")
                            : intact       ? QStringLiteral("The file is unchanged.")
                                     : QStringLiteral("Its old content could not be put back.");
      *error = cause + u' ' + state;
    }
    return false;
  };
  // A line break or a stray "=" or "]" would turn one value into other keys or sections.
  for (const auto& [key, value] : values) {
    cause = Unstorable(section, key, value);
    if (!cause.isEmpty()) {
      loaded.exists = QFileInfo::exists(path);
      return fail();
    }
  }
  if (!Load(path, &loaded, &cause)) return fail();

  SetAll(&loaded.profile, section.trimmed(), values);

  QString text;
  for (const Line& line : loaded.profile.lines) text += line.text + line.eol;
  QByteArray bytes;
  if (!Encode(text, loaded.profile.encoding, &bytes, &cause)) return fail();
  if (!WriteBytes(path, loaded, bytes, &cause, &intact)) return fail();
  return true;
}

bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value, QString* error) {
  return WriteProfileStrings(path, section, {{key, value}}, error);
}

}  // namespace qv
