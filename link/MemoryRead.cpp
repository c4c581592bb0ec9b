#include "link/MemoryRead.h"

namespace qv {

bool ReadMemory(Session& session, uint32_t address, uint32_t n, Bytes* out, QString* error,
                uint32_t timeoutMs) {
  out->clear();
  out->reserve(n);
  bool answered = false;
  QByteArray got;
  uint32_t wanted = 0;
  const QMetaObject::Connection c =
      QObject::connect(&session, &Session::memoryReply, [&](uint32_t a, const QByteArray& five) {
        // A late reply to an earlier request names another address: not this one.
        if (a != wanted) return;
        got = five;
        answered = true;
      });
  const uint8_t before = session.ReadTarget;
  session.ReadTarget = ReadTargetMemory;
  bool ok = true;
  for (uint32_t at = 0; at < n; at += 5) {
    wanted = (address + at) & 0xFFFFFF;
    answered = false;
    if (!session.Send(BuildMemoryRead(wanted))) {
      if (error)
        *error = QStringLiteral("cannot ask for 0x%1: %2")
                     .arg(wanted, 6, 16, QLatin1Char('0'))
                     .arg(session.LastWriteFailure());
      ok = false;
      break;
    }
    if (!session.WaitUntil([&] { return answered; }, timeoutMs)) {
      if (error)
        *error = QStringLiteral("the module did not answer the read of 0x%1")
                     .arg(wanted, 6, 16, QLatin1Char('0'));
      ok = false;
      break;
    }
    for (int i = 0; i < 5 && out->size() < n; ++i) out->push_back(static_cast<uint8_t>(got[i]));
  }
  session.ReadTarget = before;
  QObject::disconnect(c);
  return ok;
}

}  // namespace qv
