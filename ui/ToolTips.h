#pragma once

#include <QString>

namespace ostrevane {

// Tooltip texts. Qt shows a plain-text tooltip on one line however long it is; the same text marked as
// rich text wraps at a readable width.
class ToolTips {
public:
    // `plain` shown verbatim (no markup), its line breaks kept, wrapping as a paragraph.
    static QString wrapped(const QString& plain);
};

} // namespace ostrevane
