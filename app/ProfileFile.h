// Profile (INI) files read and written one key per call: the settings file and the key files of
// the wireless key window. The file keeps its own layout: a write changes one line or adds one
// (or a section header and one), and every other line, section and comment stays as it was.
//
// Lines are "[section]" headers, "key=value" lines, comments starting with ";" and anything
// else, which is kept but never read. Files are written as UTF-8; a file that is not valid UTF-8
// is taken to come from a Chinese Windows system and read as GBK.
#pragma once

#include <QString>

namespace qv {

// Each call reads the file afresh; a missing file, section or key gives the default.
// Section and key names match case-insensitively; the value is read without the blanks around it
// and without one pair of enclosing double or single quotes. Of duplicate keys the first wins.
QString ReadProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& defaultValue);

// A whole number in decimal (optional sign), or hexadecimal after "0x", "0X" or "$"; any other
// text, an empty value, a number outside int or a missing key gives the default.
int ReadProfileInt(const QString& path, const QString& section, const QString& key,
                   int defaultValue);

// An integer as above; any non-zero number is true.
bool ReadProfileBool(const QString& path, const QString& section, const QString& key,
                     bool defaultValue);

// Updates the key's value in place, or appends "key=value" at the end of its section (creating
// the section, "[section]", at the end of the file, and the file itself). Every other line, section
// and comment is kept as it was. False when the file cannot be written, with the system's reason
// in *error (when given); the file is then unchanged. Also false, writing nothing, for a name or
// value the file could not hold as one line (a line break, "=" in the key, "]" in the section).
bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value, QString* error = nullptr);

}  // namespace qv
