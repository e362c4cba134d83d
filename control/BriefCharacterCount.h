#pragma once

#include <QString>

namespace ostrevane {

// The size of an attached document's text: "999 chars", from 1000 on "1.2 K chars" (one decimal, always a
// full stop).
QString characterCountLabel(qsizetype count);

} // namespace ostrevane
