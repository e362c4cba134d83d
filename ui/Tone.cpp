/*
 * Stores a colour source together with either a fixed colour or an opacity. resolve() turns it
 * into a concrete QColor against whatever palette is current when the tone is drawn.
 */
#include "ui/Tone.h"

#include "ui/DarkPalette.h"
#include "ui/Theme.h"

namespace ostrevane {

// An invalid colour gives a none tone rather than a fixed invalid colour.
Tone::Tone(const QColor& color) : m_source(color.isValid() ? Source::Fixed : Source::None), m_color(color) {}

Tone::Tone(Qt::GlobalColor color) : Tone(QColor(color)) {}

// Brace-initialises through the private source-and-opacity constructor.
Tone Tone::primary(qreal opacity) { return {Source::Primary, opacity}; }

Tone Tone::secondary(qreal opacity) { return {Source::Secondary, opacity}; }

QColor Tone::resolve(const QPalette& palette) const
{
    switch (m_source) {
    case Source::None: return {};
    case Source::Fixed: return m_color;
    case Source::Primary: return Theme::withOpacity(DarkPalette::primary(palette), m_opacity);
    case Source::Secondary: return Theme::withOpacity(DarkPalette::secondary(palette), m_opacity);
    }
    // A source value outside the enumerators resolves to an invalid colour.
    return {};
}

} // namespace ostrevane
