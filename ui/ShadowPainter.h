#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace ostrevane {

// The soft drop shadow of a rounded rectangle, painted by us around it (under the shape nothing is
// drawn: the shape covers it). The blur is made once, on a small rounded rectangle, and kept: any size
// is then drawn from its pieces (corners as they are, edges stretched), so neither a resize nor a
// repaint blurs anything again.
class ShadowPainter {
public:
    struct Spec {
        QColor color;
        qreal blurRadius = 0; // how far the shadow spreads beyond the shape
        QPointF offset;       // x rightwards, y downwards
        qreal cornerRadius = 0;
        bool operator==(const Spec&) const = default;
    };

    ShadowPainter() = default;
    explicit ShadowPainter(const Spec& spec) : m_spec(spec) {}

    const Spec& spec() const { return m_spec; }
    void setSpec(const Spec& spec);

    // The room the shadow takes beyond the shape on each side (offset included).
    QMargins margins() const;

    // Paints the shadow of the rounded rectangle `shape` (in the painter's coordinates).
    void paint(QPainter& painter, const QRectF& shape, qreal devicePixelRatio = 1.0) const;

private:
    void ensureTile(qreal devicePixelRatio) const;

    Spec m_spec;
    // The blurred small rounded rectangle, with the spread on every side; made on first use.
    mutable QImage m_tile;
    mutable qreal m_tileRatio = 0;
    mutable int m_tileCorePx = 0;   // side of the shape inside the tile, in logical pixels
    mutable int m_tileSpreadPx = 0; // spread on each side of it, in logical pixels
};

} // namespace ostrevane
