#include "ui/ShapeCache.h"

#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <tuple>

namespace ostrevane {

namespace {

// Images kept at most; a view uses a handful of looks.
constexpr qsizetype kMaxTiles = 256;

struct TileKey {
    qreal radius;
    QRgb fill;
    QRgb border;
    qreal borderWidth;
    qreal ratio;
    // The shape's offset from the pixel grid, and the exact width or height where the shape is too small to
    // be cut into pieces along that axis (0: it is cut).
    qreal fractionX;
    qreal fractionY;
    qreal wholeWidth;
    qreal wholeHeight;
    bool operator==(const TileKey&) const = default;
};

size_t qHash(const TileKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.radius, key.fill, key.border, key.borderWidth, key.ratio, key.fractionX, key.fractionY,
                      key.wholeWidth, key.wholeHeight);
}

void drawShape(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border,
               qreal borderWidth)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, radius, radius);
    }
    if (borderWidth > 0 && border.alpha() > 0) {
        const qreal inset = borderWidth / 2;
        const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        const qreal r = std::max<qreal>(0, radius - inset);
        painter.drawRoundedRect(inner, r, r);
    }
}

} // namespace

void ShapeCache::roundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fillColor,
                             const QColor& border, qreal borderWidth)
{
    // A null colour draws nothing.
    const QColor fill = fillColor.isValid() ? fillColor : QColor(Qt::transparent);
    if (rect.isEmpty())
        return;
    radius = std::clamp<qreal>(radius, 0, std::min(rect.width(), rect.height()) / 2);
    const bool hasBorder = borderWidth > 0 && border.isValid() && border.alpha() > 0;
    // Whole pixels of device: the pieces are copied without scaling only along the axes that are not cut.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform& transform = painter.worldTransform();
    if (!transform.isTranslating() && !transform.isIdentity()) {
        // Scaled or rotated: drawn as it is.
        painter.save();
        drawShape(painter, rect, radius, fill, hasBorder ? border : QColor(), hasBorder ? borderWidth : 0);
        painter.restore();
        return;
    }
    const QPointF origin = transform.map(rect.topLeft());
    const QPointF snapped(std::floor(origin.x()), std::floor(origin.y()));
    const QPointF fraction = origin - snapped;
    // A corner piece: the curve, the antialiased edge and the border.
    const int corner = static_cast<int>(std::ceil(radius + (hasBorder ? borderWidth : 0))) + 1;
    const int cut = 2 * corner + 1;
    const bool cutX = rect.width() + fraction.x() >= cut + 1;
    const bool cutY = rect.height() + fraction.y() >= cut + 1;
    const TileKey key{radius,
                      fill.rgba(),
                      hasBorder ? border.rgba() : 0,
                      hasBorder ? borderWidth : 0,
                      ratio,
                      fraction.x(),
                      fraction.y(),
                      cutX ? 0 : rect.width(),
                      cutY ? 0 : rect.height()};

    static QHash<TileKey, QImage> tiles;
    auto found = tiles.constFind(key);
    if (found == tiles.cend()) {
        if (tiles.size() >= kMaxTiles)
            tiles.clear();
        const QSizeF shape(cutX ? cut : rect.width(), cutY ? cut : rect.height());
        const QSize logical(static_cast<int>(std::ceil(fraction.x() + shape.width())),
                            static_cast<int>(std::ceil(fraction.y() + shape.height())));
        QImage tile(logical * ratio, QImage::Format_ARGB32_Premultiplied);
        tile.setDevicePixelRatio(ratio);
        tile.fill(Qt::transparent);
        QPainter tilePainter(&tile);
        drawShape(tilePainter, QRectF(fraction, shape), radius, fill, hasBorder ? border : QColor(),
                  hasBorder ? borderWidth : 0);
        tilePainter.end();
        found = tiles.insert(key, tile);
    }
    const QImage& tile = found.value();

    // Along each axis: the pieces (source start, source length, target start, target length), in logical
    // pixels, the target relative to the snapped origin.
    struct Piece {
        qreal from;
        qreal length;
        qreal to;
        qreal toLength;
    };
    const auto pieces = [&](bool isCut, qreal extent, qreal offset, qreal tileExtent) {
        std::vector<Piece> list;
        if (!isCut) {
            list.push_back({0, tileExtent, 0, tileExtent});
            return list;
        }
        const qreal end = std::ceil(offset + extent); // the last pixel column or row the shape touches
        list.push_back({0, qreal(corner), 0, qreal(corner)});
        list.push_back({qreal(corner), 1, qreal(corner), end - 2 * corner});
        list.push_back({tileExtent - corner, qreal(corner), end - corner, qreal(corner)});
        return list;
    };
    const qreal tileWidth = tile.width() / ratio;
    const qreal tileHeight = tile.height() / ratio;
    const std::vector<Piece> columns = pieces(cutX, rect.width(), fraction.x(), tileWidth);
    const std::vector<Piece> rows = pieces(cutY, rect.height(), fraction.y(), tileHeight);

    painter.save();
    painter.resetTransform();
    painter.translate(snapped);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Piece& column = columns[c];
            const Piece& row = rows[r];
            if (column.toLength <= 0 || row.toLength <= 0)
                continue;
            const QRectF target(column.to, row.to, column.toLength, row.toLength);
            if (cutX && cutY && c == 1 && r == 1) {
                // The middle: the fill itself.
                if (fill.alpha() > 0)
                    painter.fillRect(target, fill);
                continue;
            }
            const QRectF source(column.from * ratio, row.from * ratio, column.length * ratio, row.length * ratio);
            painter.drawImage(target, tile, source);
        }
    }
    painter.restore();
}

} // namespace ostrevane
