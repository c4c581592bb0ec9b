// What --set, --model, --settings and --keys take, checked before anything is sent. A --set
// value is what the window shows: an item's text in either language (case and blanks do not
// matter), the number shown for the baud rate and the device ID, the position the settings
// file stores for lists whose items are not numbers, 1/0, on/off or yes/no for a check box.
// Each is turned into the form the settings file stores, so --set and --settings meet in one
// reading.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

namespace qv::cli {

// --set pairs in the settings file's stored form, keys spelled as the file spells them.
struct SetOverrides {
  QMap<QString, QString> stored;
  // ID=N: device ID N itself (the file keeps a list position, which cannot hold every ID the
  // module takes); empty when not given.
  QString deviceId;
  bool isEmpty() const { return stored.isEmpty() && deviceId.isEmpty(); }
};

// False with the reason (naming the allowed values) for a malformed pair, an unknown key or a
// value the key does not take. A later pair for the same key wins.
bool ParseSetPairs(const QStringList& pairs, SetOverrides* out, QString* why);

// One key's value into its stored form; false with the allowed values. key: any case.
bool StoredSetValue(const QString& key, const QString& value, QString* canonicalKey,
                    QString* stored, QString* why);

// Every key --set takes, what it means and what it takes, for --help and the man page.
struct SetKeyHelp {
  QString keys;     // "TYPE", "BoxRoad1 … BoxRoad8"
  QString meaning;  // one line
  QStringList values;
};
const std::vector<SetKeyHelp>& SetKeysHelp();
// The same as text, indented, for the end of `qv_cli set --help`.
QString SetKeysHelpText();

// The device list's model for a --model text (any case); false with the list.
bool CheckModel(const QString& text, QString* model, QString* why);

// A settings file that holds no key of the window's settings in its section (another file, a
// file in an encoding the window never wrote), and a key file without a single entry, are
// refused: the module would otherwise be programmed with silent defaults.
bool CheckSettingsFile(const QString& path, QString* why);
bool CheckKeyFile(const QString& path, QString* why);

}  // namespace qv::cli
