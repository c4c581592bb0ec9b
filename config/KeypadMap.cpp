/*
 * Sends the keypad-learn frame; true when the session accepted the send.
 */
#include "config/KeypadMap.h"

namespace qv {

bool StartKeypadLearning(Session& session) { return session.Send(BuildKeypadLearn()); }

}  // namespace qv
