#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrevane {

// Pulls the plain text out of an RTF document: paragraphs, tabs, \uN and \'hh characters, with font
// tables, pictures and other destinations that hold no body text skipped.
class RtfReader {
public:
    // Nothing when the bytes are not an RTF document, or one nested beyond any real document's depth.
    static std::optional<QString> plainText(const QByteArray& rtf);
};

} // namespace ostrevane
