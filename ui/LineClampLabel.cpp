#include "ui/LineClampLabel.h"

#include "ui/ToolTips.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {

// Lines of a wrapped paragraph are measured with the same shaping that draws them.
QString withLineSeparators(QString text)
{
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

LineClampLabel::LineClampLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineClampLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    textChanged();
}

void LineClampLabel::setMaxLines(int maxLines)
{
    maxLines = std::max(1, maxLines);
    if (maxLines == m_maxLines)
        return;
    m_maxLines = maxLines;
    textChanged();
}

void LineClampLabel::setTone(const Tone& tone)
{
    m_tone = tone;
    update();
}

QColor LineClampLabel::textColor() const
{
    return m_tone.isNone() ? palette().color(QPalette::WindowText) : m_tone.resolve(palette());
}

void LineClampLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

bool LineClampLabel::isElided() const
{
    return linesFor(width()).elided;
}

QStringList LineClampLabel::shownLines() const
{
    return linesFor(width()).texts;
}

int LineClampLabel::naturalWidth() const
{
    if (m_natural < 0) {
        const QFontMetricsF metrics(font());
        qreal widest = 0;
        for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(paragraph));
        m_natural = int(std::ceil(widest)) + 1;
    }
    return m_natural;
}

const LineClampLabel::Lines& LineClampLabel::linesFor(int width) const
{
    width = std::max(1, width);
    if (m_lines.width == width)
        return m_lines;
    m_lines = Lines{};
    m_lines.width = width;
    if (m_text.isEmpty())
        return m_lines;
    const QFontMetricsF metrics(font());
    // A text that fits on its lines needs no layout: the common case of a short line costs one measure.
    if (naturalWidth() <= width && m_text.count(QLatin1Char('\n')) < m_maxLines) {
        m_lines.texts = m_text.split(QLatin1Char('\n'));
        return m_lines;
    }
    const QString text = withLineSeparators(m_text);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<std::pair<int, int>> ranges;
    bool more = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        if (ranges.size() == m_maxLines) {
            more = true;
            break;
        }
        line.setLineWidth(width);
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    for (int i = 0; i < ranges.size(); ++i) {
        const bool last = i == ranges.size() - 1;
        if (last && more) {
            // The rest of the text, on one line, cut to the width with an ellipsis.
            QString rest = m_text.mid(ranges[i].first);
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            m_lines.texts.append(metrics.elidedText(rest, Qt::ElideRight, width));
        } else {
            QString piece = text.mid(ranges[i].first, ranges[i].second);
            while (!piece.isEmpty() && (piece.back().isSpace() || piece.back() == QChar::LineSeparator))
                piece.chop(1);
            m_lines.texts.append(piece);
        }
    }
    m_lines.elided = more;
    return m_lines;
}

int LineClampLabel::heightForWidth(int width) const
{
    const int lines = std::max<int>(1, int(linesFor(width).texts.size()));
    return lines * QFontMetrics(font()).lineSpacing();
}

QSize LineClampLabel::sizeHint() const
{
    // Wrapped text prefers a readable measure, as a label does; one line prefers its whole text. At the
    // preferred width every paragraph has a line of its own, so no layout is needed to know the height.
    const int cap = m_maxLines > 1 ? 80 * QFontMetrics(font()).averageCharWidth() : QWIDGETSIZE_MAX;
    const int width = std::min(naturalWidth(), cap);
    if (width < naturalWidth())
        return {width, heightForWidth(width)};
    const int paragraphs = int(m_text.count(QLatin1Char('\n'))) + 1;
    return {width, std::min(paragraphs, m_maxLines) * QFontMetrics(font()).lineSpacing()};
}

QSize LineClampLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {std::min(naturalWidth(), metrics.horizontalAdvance(QStringLiteral("Wwww…"))), metrics.lineSpacing()};
}

void LineClampLabel::paintEvent(QPaintEvent*)
{
    // Whether the text was cut is known once it is laid out for drawing: a label out of view costs nothing.
    updateToolTip();
    QPainter painter(this);
    painter.setPen(textColor());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    int y = 0;
    for (const QString& line : linesFor(width()).texts) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), int(m_alignment | Qt::AlignVCenter), line);
        y += metrics.lineSpacing();
    }
}

void LineClampLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

void LineClampLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        textChanged();
}

void LineClampLabel::textChanged()
{
    m_lines = Lines{};
    m_natural = -1;
    updateGeometry();
    update();
}

void LineClampLabel::updateToolTip()
{
    // Only the tooltip this label set itself is replaced; one given by its owner stays.
    if (!m_ownToolTip && !toolTip().isEmpty())
        return;
    const bool elided = isElided();
    m_ownToolTip = elided;
    setToolTip(elided ? ToolTips::wrapped(m_text) : QString());
}

} // namespace ostrevane
