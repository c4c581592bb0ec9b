// Profile (INI) files: the settings file and the key files of the wireless key window. The file
// keeps its own layout: a write changes the lines of its keys or adds them (and a section header),
// and every other line, section and comment stays as it was.
//
// Lines are "[section]" headers, "key=value" lines, comments starting with ";" and anything
// else, which is kept but never read. A file is written back in the encoding it was read in:
// UTF-8 (with its byte order mark if it had one), UTF-16 with its byte order mark, or, for a
// file that is not valid UTF-8, the GBK code page of a Chinese Windows system. New files are
// UTF-8.
//
// Only regular files are read or written: a folder, a FIFO, a device or a link to one is
// refused without being opened, so that nothing blocks on it.
//
// A save replaces the file once, atomically (a new file beside it, synced, renamed over it).
// Where the folder refuses that new file but the file itself is writable, the file is written in
// place, and any failure puts its old content back. After a failed save the old file is there
// byte for byte.
#pragma once

#include <QHash>
#include <QString>
#include <utility>
#include <vector>

namespace qv {

// Empty when path names a regular file (links followed) or nothing at all; otherwise why it is
// no profile file, as a sentence ("It is a FIFO, not a regular file.").
// Nothing is opened to find out.
QString NotARegularFile(const QString& path);

// One section of a file as it was when read: many keys for one read of the file. Section and
// key names match case-insensitively; the value is read without the blanks around it and
// without one pair of enclosing double or single quotes. Of duplicate keys the first wins.
class ProfileSection {
 public:
  QString String(const QString& key, const QString& defaultValue) const;
  // A whole number in decimal (optional sign), or hexadecimal after "0x", "0X" or "$"; any
  // other text, an empty value, a number outside int or a missing key gives the default.
  int Int(const QString& key, int defaultValue) const;
  // An integer as above; any non-zero number is true.
  bool Bool(const QString& key, bool defaultValue) const;

 private:
  friend ProfileSection ReadProfileSection(const QString&, const QString&, QString*);
  QHash<QString, QString> values_;  // case-folded key -> value
};

// A missing file or section gives an empty section. A file that is there but cannot be read
// (not a regular file, no permission) gives an empty section too, and the reason in *error.
ProfileSection ReadProfileSection(const QString& path, const QString& section,
                                  QString* error = nullptr);

// Each call reads the file afresh; a missing file, section or key gives the default.
QString ReadProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& defaultValue);
int ReadProfileInt(const QString& path, const QString& section, const QString& key,
                   int defaultValue);
bool ReadProfileBool(const QString& path, const QString& section, const QString& key,
                     bool defaultValue);

using ProfileValues = std::vector<std::pair<QString, QString>>;

// Sets every key of values in section, in their order, with one read and one write of the
// file: a key is updated in place, or appended at the end of its section (creating the section,
// "[section]", at the end of the file, and the file itself), so a new file holds the keys in the
// order given. Every other line, section and comment is kept. False when the file cannot be
// written, with the cause and what became of the file in *error ("No space left on device. The
// file is unchanged."); the file is then as it was. Also false, writing nothing, when a name or
// value could not be held as one line (a line break, "=" in the key, "]" in the section) or in
// the file's encoding.
bool WriteProfileStrings(const QString& path, const QString& section, const ProfileValues& values,
                         QString* error = nullptr);

// One key, as above.
bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value, QString* error = nullptr);

}  // namespace qv
