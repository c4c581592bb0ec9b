/*
 * Turns five-byte memory-read replies into key-table rows, finds the key file a chosen name stands
 * for, loads and saves the 64 rows through the profile reader and writer, and reads the table from
 * the module entry by entry. ReadKeyTable sends one memory read per 8-byte slot and waits for the
 * session's keyRowReply signal. It decodes the captured bytes with DecodeKeyRowReply and hands
 * each row to onRow. LoadKeyFile and SaveKeyFile use the same per-entry key names built by Key.
 */
#include "config/KeyTable.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#include "app/ProfileFile.h"

namespace qv {

const char* const kKeyFileSection = "zenvo_vaviz";
const char* const kKeyFileDefaultCode = "FF FF FF";
const char* const kKeyFileDefaultValue = "0";

namespace {

// Builds a per-entry key name by appending the decimal entry number: Key("times", 12) gives
// "times12".
QString Key(const char* word, int n) { return QLatin1String(word) + QString::number(n); }

// The end of an early-ended read's message: how far it got.
QString ReadSoFar(int rows) {
  // rows is the count of entries already decoded, and the wording follows it: 3 gives "the read
  // stopped after 3 entries".
  if (rows == 0) return QStringLiteral("no entry was read");
  if (rows == 1) return QStringLiteral("the read stopped after 1 entry");
  return QStringLiteral("the read stopped after %1 entries").arg(rows);
}

}  // namespace

// five holds the three code bytes, then the segment and the count: a reply 0x12 0x34 0x56 7 2
// gives the code text of 0x56 0x34 0x12 and the columns "7" and "2".
KeyRow DecodeKeyRowReply(const uint8_t five[5]) {
  // The module keeps the code last byte first; shown in the order the remote sends it.
  const uint8_t code[3] = {five[2], five[1], five[0]};
  return {QString::fromStdString(HexText(code, 3)), QString::number(five[3]),
          QString::number(five[4])};
}

QString KeyFilePath(const QString& chosen) {
  if (chosen.isEmpty()) return QString();
  const QString name = QFileInfo(chosen).fileName();
  // folder is everything before the file name, trailing separator included, so folder + name
  // rebuilds chosen: "/data/keys.txt" gives "/data/" and, below, wanted "keys.INI".
  const QString folder = chosen.left(chosen.size() - name.size());
  // Only the last dot counts: "a.b.txt" becomes "a.b.INI".
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString wanted = (dot >= 0 ? name.left(dot) : name) + QStringLiteral(".INI");
  const QString path = folder + wanted;
  if (QFileInfo::exists(path)) return path;

  // A key file named "keys.ini" is the file "keys.INI" where the files came from.
  if (QFileInfo::exists(chosen) && name.compare(wanted, Qt::CaseInsensitive) == 0) return chosen;
  // An empty folder means a bare name, looked up in the current directory; entries come sorted by
  // name, so the first case-insensitive match in that order wins.
  const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
    if (entry.compare(wanted, Qt::CaseInsensitive) == 0) return folder + entry;
  // With no match the exact-case path is returned although it does not exist, so a load from it
  // gives the defaults.
  return path;
}

std::vector<KeyRow> LoadKeyFile(const QString& path, QString* error) {
  QString why;
  const ProfileSection file = ReadProfileSection(path, QLatin1String(kKeyFileSection), &why);
  // A read problem is reported but does not stop the load: the loop still fills all 64 rows from
  // whatever the section holds or from the defaults.
  if (!why.isEmpty() && error)
    *error = QStringLiteral("Unable to read %1\n%2").arg(QDir::toNativeSeparators(path), why);
  std::vector<KeyRow> rows;
  rows.reserve(kKeyEntries);
  for (int n = 1; n <= kKeyEntries; ++n) {
    rows.push_back({file.String(Key("key", n), kKeyFileDefaultCode),
                    file.String(Key("vadio", n), kKeyFileDefaultValue),
                    file.String(Key("times", n), kKeyFileDefaultValue)});
  }
  return rows;
}

bool SaveKeyFile(const QString& path, const std::vector<KeyRow>& rows, QString* error) {
  ProfileValues values;
  for (int n = 1; n <= kKeyEntries; ++n) {
    // Entries past the end of rows are written from a default KeyRow, so a short vector still
    // writes all 64 entries; rows past 64 are ignored.
    const KeyRow row = static_cast<size_t>(n) <= rows.size() ? rows[n - 1] : KeyRow();
    values.emplace_back(Key("key", n), row.code);
    values.emplace_back(Key("vadio", n), row.segment);
    values.emplace_back(Key("times", n), row.count);
  }
  QString cause;
  if (WriteProfileStrings(path, QLatin1String(kKeyFileSection), values, &cause)) return true;
  if (error)
    *error = QStringLiteral("Unable to write to %1\n%2").arg(QDir::toNativeSeparators(path), cause);
  return false;
}

KeyTableRead ReadKeyTable(Session& session, const std::function<void(int, const KeyRow&)>& onRow,
                          uint32_t entryTimeoutMs, const std::function<bool()>& stop) {
  KeyTableRead result;
  bool answered = false;
  uint8_t five[5] = {};
  // Listening disconnects the slot whenever the function returns, so the lambda, which captures
  // locals by reference, cannot run after they are gone.
  struct Listening {
    QMetaObject::Connection connection;
    ~Listening() { QObject::disconnect(connection); }
  } listening{QObject::connect(&session, &Session::keyRowReply, [&](const QByteArray& bytes) {
    // Replies of the wrong size are ignored, and answered keeps the first reply for an entry so a
    // second one cannot overwrite five before it is decoded.
    if (bytes.size() != 5 || answered) return;
    for (int i = 0; i < 5; ++i) five[i] = static_cast<uint8_t>(bytes[i]);
    answered = true;
  })};
  // An empty stop function means never stop.
  auto stopAsked = [&stop] { return stop && stop(); };

  session.ReadTarget = ReadTargetKeyTable;
  for (int n = 1; n <= kKeyEntries; ++n) {
    if (stopAsked()) {
      result.stopped = true;
      break;
    }
    // Cleared before each send so that the reply to the previous entry cannot satisfy this entry's
    // wait.
    answered = false;
    // Entry n's slot starts 8·(n−1) bytes past kKeyTableAddress: entry 3 is 16 bytes past it.
    if (!session.Send(BuildMemoryRead(kKeyTableAddress + 8 * static_cast<uint32_t>(n - 1)))) {
      result.message = QStringLiteral("Key entry %1 could not be asked for (%2); %3.")
                           .arg(n)
                           .arg(session.LastWriteFailure(), ReadSoFar(result.rows));
      break;
    }
    // The wait ends on a reply, a stop request or entryTimeoutMs; answered, not the wait's result,
    // decides what follows.
    session.WaitUntil([&] { return answered || stopAsked(); }, entryTimeoutMs);
    if (!answered) {
      // A stop that arrived during the wait counts as stopped, not as a missing answer.
      if (stopAsked()) {
        result.stopped = true;
        break;
      }
      result.message = QStringLiteral("The module did not answer for key entry %1; %2.")
                           .arg(n)
                           .arg(ReadSoFar(result.rows));
      break;
    }
    ++result.rows;
    // rows is counted before onRow runs, so result.rows matches the entries handed out.
    if (onRow) onRow(n, DecodeKeyRowReply(five));
  }
  // A stop gets its own message built from the count read, for example "after 10 of 64 entries".
  if (result.stopped)
    result.message = QStringLiteral("The read was stopped after %1 of %2 entries.")
                         .arg(result.rows)
                         .arg(kKeyEntries);
  return result;
}

}  // namespace qv
