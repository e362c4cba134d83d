#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrevane {

// Symbols named as the views name them ("pin.fill", "doc.on.doc") drawn with glyphs of the bundled
// Material Icons font, tinted, at any size.
class Icon {
public:
    // Every symbol name of the table.
    static QStringList names();
    // The glyph's code point, or nothing for a name outside the table.
    static std::optional<char32_t> codepoint(const QString& name);
    // The glyph as text for the icon font; empty for an unknown name.
    static QString text(const QString& name);
    // The bundled icon font at a pixel size.
    static QFont font(qreal pixelSize);
    static QString fontFamily();
    // The symbol, tinted, in a square pixmap of pixelSize (scaled for the device pixel ratio).
    // An unknown name gives a transparent pixmap.
    static QPixmap pixmap(const QString& name, qreal pixelSize, const QColor& color, qreal devicePixelRatio = 1.0);
};

} // namespace ostrevane
