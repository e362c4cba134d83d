#pragma once

#include "ui/Tone.h"

#include <QWidget>

namespace ostrevane {

// A container drawn as a rounded rectangle: a fill and an optional border along its outline (a hairline unless
// told otherwise), both tones, and optionally an accent bar 2 wide down its leading edge. Its children are laid
// out inside it as usual.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundedPanel(qreal radius, const Tone& fill, const Tone& border = {}, QWidget* parent = nullptr);

    void setColors(const Tone& fill, const Tone& border);
    void setBorderWidth(qreal width);
    // An invalid colour: no accent bar.
    void setAccent(const QColor& color);

    qreal radius() const { return m_radius; }
    QColor fillColor() const { return m_fill.resolve(palette()); }
    QColor borderColor() const { return m_border.resolve(palette()); }
    qreal borderWidth() const { return m_borderWidth; }
    QColor accent() const { return m_accent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    Tone m_fill;
    Tone m_border;
    qreal m_borderWidth;
    QColor m_accent;
};

} // namespace ostrevane
