// The play tests: the module plays one segment.
#pragma once

#include <QString>

#include "link/Session.h"

namespace qv {

// The segment the recording gave the list's item index (counted from 0): index + 1, in 8 bits;
// with no item selected (-1), segment 0.
bool PlayListItem(Session& session, int index);

// A segment number typed as text; its low 8 bits are sent. A text that is not a whole number
// sends nothing: false with "'<text>' is not a valid integer value" in *error.
bool PlaySegmentNumber(Session& session, const QString& text, QString* error);

}  // namespace qv
