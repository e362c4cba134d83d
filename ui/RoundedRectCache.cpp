/*
 * Draws rounded rectangles as nine pieces cut from one cached picture per radius, colour pair and
 * device pixel ratio. The four corners are copied as they are, the four edges are stretched from a
 * single line of the picture, and the middle is filled directly. Shapes that are too small, or
 * have no radius, are painted whole by Painting::roundedRect. The cache is static and is never
 * emptied.
 */
#include "ui/RoundedRectCache.h"

#include "ui/Painting.h"

#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

namespace ostrevane {

namespace {

struct Key {
    int radius;
    QRgb fill;
    QRgb border;
    // The ratio is part of the key because the picture is rendered at the device's pixel density,
    // so a screen with another ratio gets a picture of its own.
    qreal ratio;
    bool operator==(const Key& other) const
    {
        return radius == other.radius && fill == other.fill && border == other.border && ratio == other.ratio;
    }
};

size_t qHash(const Key& key, size_t seed = 0)
{
    return qHashMulti(seed, key.radius, key.fill, key.border, key.ratio);
}

// A square of twice the radius holding the whole shape: its quadrants are the corners, its middle row and
// column the edges.
const QPixmap& cornersOf(const Key& key, const QColor& fill, const QColor& border)
{
    static QHash<Key, QPixmap> cache;
    // operator[] inserts a null pixmap for a new key, and the check below paints it the first
    // time.
    QPixmap& picture = cache[key];
    if (picture.isNull()) {
        const int side = 2 * key.radius;
        picture = QPixmap(QSize(side, side) * key.ratio);
        picture.setDevicePixelRatio(key.ratio);
        picture.fill(Qt::transparent);
        QPainter shape(&picture);
        Painting::roundedRect(shape, QRectF(0, 0, side, side), key.radius, fill, border);
    }
    return picture;
}

} // namespace

void RoundedRectCache::draw(QPainter& painter, const QRect& rect, int radiusPx, const QColor& fill,
                            const QColor& border)
{
    const int r = radiusPx;
    // There must be at least one straight pixel between the corners in each direction: with radius
    // 6, a rect narrower or lower than 14 is painted whole.
    if (r <= 0 || rect.width() < 2 * r + 2 || rect.height() < 2 * r + 2) {
        Painting::roundedRect(painter, QRectF(rect), r, fill, border);
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Null colours become transparent, so the key holds a defined value and the picture draws
    // nothing for them.
    const QColor body = fill.isValid() ? fill : QColor(Qt::transparent);
    const QColor line = border.isValid() ? border : QColor(Qt::transparent);
    const QPixmap& picture = cornersOf(Key{r, body.rgba(), line.rgba(), ratio}, body, line);
    const qreal p = r * ratio; // a corner's side in the picture's pixels
    const qreal one = ratio;   // one logical pixel there
    const int left = rect.left();
    const int top = rect.top();
    // right and bottom are where the far corners start: for a rect at x 0 with width 20 and radius
    // 6, right is 19 + 1 - 6 = 14.
    const int right = rect.right() + 1 - r;
    const int bottom = rect.bottom() + 1 - r;
    const int innerWidth = rect.width() - 2 * r;
    const int innerHeight = rect.height() - 2 * r;
    // Corners.
    painter.drawPixmap(QRectF(left, top, r, r), picture, QRectF(0, 0, p, p));
    painter.drawPixmap(QRectF(right, top, r, r), picture, QRectF(p, 0, p, p));
    painter.drawPixmap(QRectF(left, bottom, r, r), picture, QRectF(0, p, p, p));
    painter.drawPixmap(QRectF(right, bottom, r, r), picture, QRectF(p, p, p, p));
    // Edges, from the picture's last column and row before its middle, where the outline runs straight.
    painter.drawPixmap(QRectF(left + r, top, innerWidth, r), picture, QRectF(p - one, 0, one, p));
    painter.drawPixmap(QRectF(left + r, bottom, innerWidth, r), picture, QRectF(p - one, p, one, p));
    painter.drawPixmap(QRectF(left, top + r, r, innerHeight), picture, QRectF(0, p - one, p, one));
    painter.drawPixmap(QRectF(right, top + r, r, innerHeight), picture, QRectF(p, p - one, p, one));
    // The middle.
    if (body.alpha() > 0)
        painter.fillRect(QRect(left + r, top + r, innerWidth, innerHeight), body);
}

} // namespace ostrevane
