#include "ui/ShadowPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ostrevane {

namespace {

// The design's shadow radius is a blur whose standard deviation is half of it. Beyond two deviations
// what is left is under 1.3 % of the colour: the shadow ends there.
qreal sigmaOf(qreal blurRadius) { return blurRadius / 2; }

// Widths of three box blurs whose succession is close to a gaussian of `sigma`.
std::array<int, 3> boxWidths(qreal sigma)
{
    const qreal ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qreal m = std::round((12 * sigma * sigma - 3 * lower * lower - 4 * 3 * lower - 3 * 3) / (-4 * lower - 4));
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i)
        widths[static_cast<std::size_t>(i)] = i < m ? lower : upper;
    return widths;
}

// One box blur of `radius` along rows (`horizontal`) or columns of an 8-bit image.
void boxBlur(std::vector<int>& scratch, uchar* bits, int width, int height, int stride, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int step = horizontal ? 1 : stride;
    const int lineStep = horizontal ? stride : 1;
    scratch.resize(static_cast<std::size_t>(length));
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        uchar* start = bits + line * lineStep;
        for (int i = 0; i < length; ++i)
            scratch[static_cast<std::size_t>(i)] = start[i * step];
        int sum = 0;
        // Outside the image counts as transparent.
        for (int i = 0; i <= radius && i < length; ++i)
            sum += scratch[static_cast<std::size_t>(i)];
        for (int i = 0; i < length; ++i) {
            start[i * step] = static_cast<uchar>((sum + window / 2) / window);
            const int entering = i + radius + 1;
            const int leaving = i - radius;
            if (entering < length)
                sum += scratch[static_cast<std::size_t>(entering)];
            if (leaving >= 0)
                sum -= scratch[static_cast<std::size_t>(leaving)];
        }
    }
}

// The shadow of a rounded rectangle of `shapeSize` (logical pixels) spread `spread` beyond it on every
// side, in `color`.
// The shape sits at `offset` from the shadow's shape (the shadow's offset, negated), and is left clear.
QImage blurredShape(QSizeF shapeSize, qreal cornerRadius, int spread, qreal sigma, const QColor& color, qreal ratio,
                    QPointF offset)
{
    const QSize logical(static_cast<int>(std::ceil(shapeSize.width())) + 2 * spread,
                        static_cast<int>(std::ceil(shapeSize.height())) + 2 * spread);
    const QSize device(static_cast<int>(std::ceil(logical.width() * ratio)),
                       static_cast<int>(std::ceil(logical.height() * ratio)));
    QImage alpha(device, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(spread, spread), shapeSize), cornerRadius, cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    std::vector<int> scratch;
    for (const int width : boxWidths(sigma * ratio)) {
        const int radius = (width - 1) / 2;
        boxBlur(scratch, alpha.bits(), device.width(), device.height(), static_cast<int>(alpha.bytesPerLine()), radius,
                true);
        boxBlur(scratch, alpha.bits(), device.width(), device.height(), static_cast<int>(alpha.bytesPerLine()), radius,
                false);
    }
    QImage shadow(device, QImage::Format_ARGB32_Premultiplied);
    const QRgb rgb = color.rgb();
    const int colorAlpha = color.alpha();
    for (int y = 0; y < device.height(); ++y) {
        const uchar* in = alpha.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < device.width(); ++x) {
            const int a = in[x] * colorAlpha / 255;
            out[x] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), a));
        }
    }
    // Only the shadow around the shape is kept: under it the shape itself is drawn, and leaving it clear
    // means a repaint inside the shape never has anything to blend.
    {
        QPainter painter(&shadow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.scale(ratio, ratio);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(spread, spread), shapeSize).translated(-offset), cornerRadius, cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    shadow.setDevicePixelRatio(ratio);
    return shadow;
}

} // namespace

void ShadowPainter::setSpec(const Spec& spec)
{
    if (spec == m_spec)
        return;
    m_spec = spec;
    m_tile = QImage();
}

QMargins ShadowPainter::margins() const
{
    if (m_spec.blurRadius <= 0 && m_spec.offset.isNull())
        return {};
    const qreal spread = std::ceil(m_spec.blurRadius);
    const auto side = [](qreal value) { return static_cast<int>(std::ceil(std::max<qreal>(0, value))); };
    return QMargins(side(spread - m_spec.offset.x()), side(spread - m_spec.offset.y()),
                    side(spread + m_spec.offset.x()), side(spread + m_spec.offset.y()));
}

void ShadowPainter::ensureTile(qreal devicePixelRatio) const
{
    if (!m_tile.isNull() && m_tileRatio == devicePixelRatio)
        return;
    const qreal sigma = sigmaOf(m_spec.blurRadius);
    m_tileSpreadPx = static_cast<int>(std::ceil(m_spec.blurRadius));
    // The shape in the tile is big enough that the blur of its middle is the blur of an endless
    // edge: three deviations in from every side, and past the rounded corners.
    const int inset = std::max(static_cast<int>(std::ceil(m_spec.cornerRadius)) + 1, static_cast<int>(std::ceil(3 * sigma)));
    m_tileCorePx = 2 * inset + 1;
    m_tile = blurredShape(QSizeF(m_tileCorePx, m_tileCorePx), m_spec.cornerRadius, m_tileSpreadPx, sigma, m_spec.color,
                          devicePixelRatio, m_spec.offset);
    m_tileRatio = devicePixelRatio;
}

void ShadowPainter::paint(QPainter& painter, const QRectF& shape, qreal devicePixelRatio) const
{
    if (m_spec.color.alpha() == 0 || shape.isEmpty())
        return;
    ensureTile(devicePixelRatio);
    const QRectF shadowShape = shape.translated(m_spec.offset);
    const int spread = m_tileSpreadPx;
    const int inset = (m_tileCorePx - 1) / 2;
    const int corner = spread + inset; // a corner piece, in logical pixels
    const QRectF outer = shadowShape.adjusted(-spread, -spread, spread, spread);

    if (shape.width() < 2 * inset + 1 || shape.height() < 2 * inset + 1) {
        // Too small for the pieces to meet: blurred for this size alone.
        const QImage whole = blurredShape(shape.size(), m_spec.cornerRadius, spread, sigmaOf(m_spec.blurRadius),
                                          m_spec.color, devicePixelRatio, m_spec.offset);
        painter.drawImage(outer.topLeft(), whole);
        return;
    }

    const qreal r = devicePixelRatio;
    const auto source = [r](qreal x, qreal y, qreal w, qreal h) { return QRectF(x * r, y * r, w * r, h * r); };
    const qreal tile = m_tileCorePx + 2 * spread;
    const qreal middleW = outer.width() - 2 * corner;
    const qreal middleH = outer.height() - 2 * corner;
    const qreal left = outer.left();
    const qreal top = outer.top();
    const qreal right = outer.right() - corner;
    const qreal bottom = outer.bottom() - corner;
    const qreal far = tile - corner; // where the far corner pieces start in the tile

    // Corners.
    painter.drawImage(QRectF(left, top, corner, corner), m_tile, source(0, 0, corner, corner));
    painter.drawImage(QRectF(right, top, corner, corner), m_tile, source(far, 0, corner, corner));
    painter.drawImage(QRectF(left, bottom, corner, corner), m_tile, source(0, far, corner, corner));
    painter.drawImage(QRectF(right, bottom, corner, corner), m_tile, source(far, far, corner, corner));
    // Edges, stretched from the tile's middle column or row.
    painter.drawImage(QRectF(left + corner, top, middleW, corner), m_tile, source(corner, 0, 1, corner));
    painter.drawImage(QRectF(left + corner, bottom, middleW, corner), m_tile, source(corner, far, 1, corner));
    painter.drawImage(QRectF(left, top + corner, corner, middleH), m_tile, source(0, corner, corner, 1));
    painter.drawImage(QRectF(right, top + corner, corner, middleH), m_tile, source(far, corner, corner, 1));
    // The middle lies under the shape: nothing to draw there.
}

} // namespace ostrevane
