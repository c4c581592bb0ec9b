#include "app/ProfileFile.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <limits>
#include <vector>

namespace qv {
namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

struct Line {
  QString text;  // without its line ending
  QString eol;   // "\r\n" or "\n"; empty for a last line that has none
};

struct Profile {
  std::vector<Line> lines;
  QString eol = QStringLiteral("\r\n");  // for added lines: the file's own, CRLF for a new file
  bool utf8Bom = false;                  // kept when the file had one
};

QString Decode(const QByteArray& bytes, bool* utf8Bom) {
  *utf8Bom = false;
  // Saved as "Unicode" by a Windows editor; rewritten as UTF-8 like a GBK file.
  if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
  if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));

  const bool bom = bytes.startsWith(kUtf8Bom);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(bom ? bytes.mid(kUtf8Bom.size()) : bytes);
  if (!utf8.hasError()) {
    *utf8Bom = bom;
    return text;
  }
  // Not UTF-8: the ANSI code page of a Chinese Windows system. Where the build has no GBK
  // converter, Latin-1 at least keeps every byte as one character.
  QStringDecoder gbk("GBK");
  if (gbk.isValid()) return gbk(bytes);
  return QString::fromLatin1(bytes);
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
    profile.lines.push_back(line);
  }
  return profile;
}

// Fills *profile from the file. A missing file is an empty profile; false (with the reason) when
// the file is there but cannot be read, so that a write never replaces what it could not see.
bool Load(const QString& path, Profile* profile, QString* reason) {
  *profile = Profile();
  QFile file(path);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) {
    *reason = file.errorString();
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    *reason = file.errorString();
    return false;
  }
  bool bom = false;
  const QString text = Decode(bytes, &bom);
  *profile = Parse(text);
  profile->utf8Bom = bom;
  return true;
}

bool SectionHeader(const QString& line, QString* name) {
  const QString trimmed = line.trimmed();
  if (!trimmed.startsWith(u'[')) return false;
  const qsizetype close = trimmed.lastIndexOf(u']');
  *name = (close > 0 ? trimmed.mid(1, close - 1) : trimmed.mid(1)).trimmed();
  return true;
}

// A "key=value" line; comments (";...") and lines without "=" are not keys.
bool KeyLine(const QString& line, QString* key, QString* value = nullptr) {
  const qsizetype equals = line.indexOf(u'=');
  if (equals < 0) return false;
  *key = line.left(equals).trimmed();
  if (key->isEmpty() || key->startsWith(u';')) return false;
  if (value) *value = line.mid(equals + 1);
  return true;
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

struct Place {
  int keyLine = -1;      // first line of the key in a section of that name
  int sectionLine = -1;  // header of the first section of that name
  int lastKeyLine = -1;  // last key line of that first section
};

Place Find(const Profile& profile, const QString& section, const QString& key) {
  Place place;
  bool inSection = false;
  bool inFirstSection = false;
  for (int i = 0; i < static_cast<int>(profile.lines.size()); ++i) {
    const QString& text = profile.lines[i].text;
    QString name;
    if (SectionHeader(text, &name)) {
      inSection = SameName(name, section);
      inFirstSection = inSection && place.sectionLine < 0;
      if (inFirstSection) place.sectionLine = i;
      continue;
    }
    if (!inSection || !KeyLine(text, &name)) continue;
    if (inFirstSection) place.lastKeyLine = i;
    if (place.keyLine < 0 && SameName(name, key)) place.keyLine = i;
  }
  return place;
}

bool FindValue(const QString& path, const QString& section, const QString& key, QString* value) {
  Profile profile;
  QString reason;
  if (key.trimmed().isEmpty() || !Load(path, &profile, &reason)) return false;
  const Place place = Find(profile, section.trimmed(), key.trimmed());
  if (place.keyLine < 0) return false;
  QString name;
  KeyLine(profile.lines[place.keyLine].text, &name, value);
  *value = value->trimmed();
  if (value->size() >= 2 && (value->front() == u'"' || value->front() == u'\'') &&
      value->back() == value->front())
    *value = value->mid(1, value->size() - 2);
  return true;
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

bool HasLineBreak(const QString& text) { return text.contains(u'\n') || text.contains(u'\r'); }

// Empty when the name or value fits on a line of its kind; else why not.
QString Unstorable(const QString& section, const QString& key, const QString& value) {
  const QString s = section.trimmed();
  const QString k = key.trimmed();
  if (s.isEmpty() || s.contains(u']') || HasLineBreak(s))
    return QStringLiteral("invalid section name \"%1\"").arg(section);
  if (k.isEmpty() || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';') ||
      HasLineBreak(k))
    return QStringLiteral("invalid key name \"%1\"").arg(key);
  if (HasLineBreak(value)) return QStringLiteral("a value cannot hold a line break");
  return QString();
}

void InsertAfter(Profile* profile, int index, const QString& text) {
  Line& before = profile->lines[index];
  if (before.eol.isEmpty()) before.eol = profile->eol;
  profile->lines.insert(profile->lines.begin() + index + 1, Line{text, profile->eol});
}

void Append(Profile* profile, const QString& text) {
  if (!profile->lines.empty() && profile->lines.back().eol.isEmpty())
    profile->lines.back().eol = profile->eol;
  profile->lines.push_back(Line{text, profile->eol});
}

}  // namespace

QString ReadProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& defaultValue) {
  QString value;
  return FindValue(path, section, key, &value) ? value : defaultValue;
}

int ReadProfileInt(const QString& path, const QString& section, const QString& key,
                   int defaultValue) {
  QString value;
  int number = 0;
  return FindValue(path, section, key, &value) && ParseInt(value, &number) ? number : defaultValue;
}

bool ReadProfileBool(const QString& path, const QString& section, const QString& key,
                     bool defaultValue) {
  return ReadProfileInt(path, section, key, defaultValue ? 1 : 0) != 0;
}

bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value, QString* error) {
  const auto fail = [error](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  // A line break or a stray "=" or "]" would turn one value into other keys or sections.
  const QString unstorable = Unstorable(section, key, value);
  if (!unstorable.isEmpty()) return fail(unstorable);

  Profile profile;
  QString reason;
  if (!Load(path, &profile, &reason)) return fail(reason);

  const QString sectionName = section.trimmed();
  const QString keyName = key.trimmed();
  const Place place = Find(profile, sectionName, keyName);
  if (place.keyLine >= 0) {
    // The name keeps the spelling the file has.
    Line& line = profile.lines[place.keyLine];
    QString name;
    KeyLine(line.text, &name);
    line.text = name + u'=' + value;
  } else if (place.sectionLine >= 0) {
    // After the section's last key, so blank lines that part it from the next stay there.
    InsertAfter(&profile, place.lastKeyLine >= 0 ? place.lastKeyLine : place.sectionLine,
                keyName + u'=' + value);
  } else {
    Append(&profile, u'[' + sectionName + u']');
    Append(&profile, keyName + u'=' + value);
  }

  QString text;
  for (const Line& line : profile.lines) text += line.text + line.eol;
  const QByteArray bytes = (profile.utf8Bom ? kUtf8Bom : QByteArray()) + text.toUtf8();

  QSaveFile file(path);
  // A writable file in a folder that refuses new files is still updated, in place.
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  if (file.write(bytes) != bytes.size()) {
    const QString writeError = file.errorString();
    file.cancelWriting();
    return fail(writeError);
  }
  if (!file.commit()) return fail(file.errorString());
  return true;
}

}  // namespace qv
