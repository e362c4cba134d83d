#pragma once

#include <QColor>
#include <QPalette>

namespace ostrevane {

// A colour as the kit's widgets take it: fixed (the HUD's white at an opacity, a kind colour), or the primary or
// secondary label colour of the palette the widget is drawn in, at an opacity, so that it follows a window whose
// palette comes later or changes. A default tone is none: the widget keeps what its palette gives.
class Tone {
public:
    Tone() = default;
    // Not explicit: wherever a tone is taken, a colour may be given. An invalid colour is none.
    Tone(const QColor& color);
    Tone(Qt::GlobalColor color);

    static Tone primary(qreal opacity = 1);
    static Tone secondary(qreal opacity = 1);

    bool isNone() const { return m_source == Source::None; }
    bool followsPalette() const { return m_source == Source::Primary || m_source == Source::Secondary; }
    // The colour in a palette; invalid for none.
    QColor resolve(const QPalette& palette) const;

    bool operator==(const Tone& other) const = default;

private:
    enum class Source { None, Fixed, Primary, Secondary };

    Tone(Source source, qreal opacity) : m_source(source), m_opacity(opacity) {}

    Source m_source = Source::None;
    QColor m_color;
    qreal m_opacity = 1;
};

} // namespace ostrevane
