/*
 * Turns a list position or a typed number into an 8-bit segment number and sends the play frame
 * for it.
 */
#include "download/PlayTest.h"

namespace qv {

bool PlayListItem(Session& session, int index) {
  return session.Send(BuildPlaySegment(static_cast<uint8_t>((index + 1) % 256)));
}

bool PlaySegmentNumber(Session& session, const QString& text, QString* error) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok, 10);
  if (!ok) {
    if (error) *error = QStringLiteral("'%1' is not a valid integer value").arg(text);
    return false;
  }
  // Only the low byte counts: 257 plays segment 1, and -1 plays 255.
  return session.Send(BuildPlaySegment(static_cast<uint8_t>(n & 0xFF)));
}

}  // namespace qv
