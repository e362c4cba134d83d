/*
 * Lays out wrapped text with a fresh QTextLayout on every query and every paint, with no cache.
 * heightForWidth, sizeHint and paintEvent all share layOut(). Horizontal alignment goes into the
 * text option, while vertical alignment is applied as an offset when painting.
 */
#include "ui/WrapAnywhereLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {

// Wide enough for a short message on one line, narrow enough that a long one asks for a sensible width.
constexpr int kPreferredWidthPx = 360;

} // namespace

WrapAnywhereLabel::WrapAnywhereLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets layouts ask heightForWidth, so a narrower label gets taller.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapAnywhereLabel::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    // New text changes both the size hint and the height-for-width, unlike an alignment change,
    // which only needs a repaint.
    updateGeometry();
    update();
}

void WrapAnywhereLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

qreal WrapAnywhereLabel::layOut(QTextLayout& layout, qreal width) const
{
    QString text = m_text;
    // QTextLayout forces a line break at a line separator, while a plain newline inside the text
    // does not break the line.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextOption option(m_alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text);
    layout.setFont(font());
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width is clamped to at least 1 px, so a zero or negative width still lays out one
        // character per line instead of failing.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int WrapAnywhereLabel::heightForWidth(int width) const
{
    if (m_text.isEmpty())
        return 0;
    QTextLayout layout;
    return static_cast<int>(std::ceil(layOut(layout, width)));
}

QSize WrapAnywhereLabel::sizeHint() const
{
    // This is the whole text's width on a single line. Text 200 px wide gets a 200 px hint, while
    // text 900 px wide is capped at 360 and given its height at that width.
    const int natural = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text)));
    const int width = std::min(natural, kPreferredWidthPx);
    return {width, heightForWidth(width)};
}

QSize WrapAnywhereLabel::minimumSizeHint() const
{
    // Any width will do: the text takes as many lines as it needs.
    return {0, m_text.isEmpty() ? 0 : QFontMetrics(font()).height()};
}

void WrapAnywhereLabel::paintEvent(QPaintEvent*)
{
    QTextLayout layout;
    const qreal height = layOut(layout, width());
    qreal top = 0;
    if (m_alignment & Qt::AlignVCenter)
        top = (this->height() - height) / 2;
    else if (m_alignment & Qt::AlignBottom)
        top = this->height() - height;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    layout.draw(&painter, QPointF(0, top));
}

void WrapAnywhereLabel::changeEvent(QEvent* event)
{
    // A new font changes every measurement, so geometry and painting are refreshed.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace ostrevane
