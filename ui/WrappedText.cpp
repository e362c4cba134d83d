/*
 * Shows wrapped, optionally selectable text. A layout is cached for the current width in m_layout,
 * and heightForWidth results are memoised in the round-robin slots of m_measured. invalidate()
 * resets both caches whenever the text, the spacing, the formats or the font change. A selection
 * is a pair of character indices, m_anchor and m_cursor, where −1 means none. Mouse presses,
 * drags, double-clicks, keys and the context menu set those indices; paintEvent draws them as a
 * highlight and copy() reads them back.
 */
#include "ui/WrappedText.h"

#include "ui/PaintOpacity.h"
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {

// Wrapping widths are capped for the size hint, as a label caps its own: a long text asks for a
// readable line, not for the whole screen.
constexpr int kHintCharacters = 60;

} // namespace

WrappedText::WrappedText(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Old positions would point into the new text, so any selection is dropped.
    m_anchor = m_cursor = -1;
    invalidate();
}

// The colour is only used for painting, so no relayout is needed.
void WrappedText::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void WrappedText::setLineSpacing(qreal px)
{
    if (px == m_lineSpacingPx)
        return;
    m_lineSpacingPx = px;
    invalidate();
}

void WrappedText::setParagraphSpacing(qreal px)
{
    if (px == m_paragraphSpacingPx)
        return;
    m_paragraphSpacingPx = px;
    invalidate();
}

void WrappedText::setFormats(const QList<QTextLayout::FormatRange>& formats)
{
    if (formats == m_formats)
        return;
    m_formats = formats;
    invalidate();
}

void WrappedText::setSelectable(bool selectable)
{
    // Click focus lets the Copy and Select All keys reach a clicked text, and also lets
    // focusOutEvent clear the selection.
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    if (selectable)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    clearSelection();
}

QString WrappedText::selectedText() const
{
    if (m_anchor < 0 || m_cursor < 0 || m_anchor == m_cursor)
        return {};
    const int from = std::min(m_anchor, m_cursor);
    // With anchor 10 and cursor 4, this takes 6 characters from index 4, so the direction of the
    // drag does not matter.
    return m_text.mid(from, std::abs(m_cursor - m_anchor));
}

void WrappedText::selectAll()
{
    if (!m_selectable)
        return;
    m_anchor = 0;
    // A cursor equal to the text's length sits after the last character.
    m_cursor = static_cast<int>(m_text.size());
    updateSelectionClipboard();
    update();
}

void WrappedText::clearSelection()
{
    // Equal indices, including both being −1, show nothing, so there is nothing to repaint.
    if (m_anchor == m_cursor)
        return;
    m_anchor = m_cursor = -1;
    update();
}

void WrappedText::invalidate()
{
    // Width −1 never matches a real width, so the next ensureLayout lays out again. The memoised
    // heights are wiped for the same reason.
    m_layoutWidth = -1;
    m_measured.fill(Measured{});
    updateGeometry();
    update();
}

qreal WrappedText::layOut(QTextLayout& layout, qreal widthPx) const
{
    // Clearing the layout leaves m_layout with zero lines, and cursorAt then answers 0.
    if (m_text.isEmpty()) {
        layout.clearLayout();
        layout.setText(QString());
        return 0;
    }
    // Line breaks in the text end lines; the string keeps its length, so positions map one to one.
    QString shown = m_text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font());
    layout.setFormats(m_formats);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // m_layout is drawn on every paint, so its shaped glyphs are kept between draws.
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, widthPx));
        // Every line after the first is moved down by the line spacing, plus the paragraph spacing
        // when it follows a newline. With 15 px lines, 2 px line spacing and 6 px paragraph
        // spacing, a line after a newline starts at 15 + 2 + 6 = 23.
        if (line.lineNumber() > 0) {
            y += m_lineSpacingPx;
            if (shown.at(line.textStart() - 1) == QChar::LineSeparator)
                y += m_paragraphSpacingPx;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

void WrappedText::ensureLayout() const
{
    // The layout is redone only when the widget's width has changed since the last one.
    if (m_layoutWidth == width())
        return;
    m_layoutWidth = width();
    layOut(m_layout, m_layoutWidth);
}

int WrappedText::lineCountForWidth(int widthPx) const
{
    QTextLayout layout;
    layOut(layout, widthPx);
    // Empty text leaves a cleared layout, which is counted as zero lines.
    return m_text.isEmpty() ? 0 : layout.lineCount();
}

int WrappedText::heightForWidth(int widthPx) const
{
    // Layouts query the same few widths again and again, so answers are looked up before laying
    // out again.
    for (const Measured& measured : m_measured) {
        if (measured.width == widthPx)
            return measured.height;
    }
    QTextLayout layout;
    const int height = static_cast<int>(std::ceil(layOut(layout, widthPx)));
    // Each new width overwrites the oldest slot in turn, wrapping back to the first slot.
    m_measured[m_nextMeasured] = {widthPx, height};
    m_nextMeasured = (m_nextMeasured + 1) % m_measured.size();
    return height;
}

QSize WrappedText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal natural = 0;
    // Only the widest paragraph matters, because each newline starts a new line.
    for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(paragraph));
    // The width is capped at 60 average characters. With a 7 px average, a long paragraph asks for
    // 420 px.
    const int width = static_cast<int>(std::ceil(std::min(natural, metrics.averageCharWidth() * kHintCharacters)));
    return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const
{
    // Any token can break anywhere, so one character wide is enough.
    const QFontMetrics metrics(font());
    // One widest glyph across is enough for the narrowest possible layout.
    return {metrics.maxWidth(), m_text.isEmpty() ? 0 : metrics.height()};
}

void WrappedText::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    ensureLayout();
    QPainter painter(this);
    painter.setOpacity(PaintOpacity::of(this));
    painter.setPen(m_color);
    QList<QTextLayout::FormatRange> selections;
    // The selection is passed as an extra format range to draw(), so m_formats is never changed by
    // it.
    if (m_anchor >= 0 && m_cursor >= 0 && m_anchor != m_cursor) {
        QTextLayout::FormatRange range;
        range.start = std::min(m_anchor, m_cursor);
        range.length = std::abs(m_cursor - m_anchor);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    m_layout.draw(&painter, QPointF(0, 0), selections);
}

void WrappedText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the cached layout depends on the current width. The memoised heights are keyed by width
    // and stay valid.
    m_layoutWidth = -1;
}

void WrappedText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        invalidate();
    QWidget::changeEvent(event);
}

int WrappedText::cursorAt(QPointF pos) const
{
    ensureLayout();
    const int lines = m_layout.lineCount();
    // No lines means empty text, so the only position is 0.
    if (lines == 0)
        return 0;
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = m_layout.lineAt(i);
        if (i == lines - 1)
            return line.xToCursor(pos.x());
        // A point in the gap to the next line belongs to the nearer of the two.
        const qreal bottom = line.y() + line.height();
        if (pos.y() < (bottom + m_layout.lineAt(i + 1).y()) / 2)
            return line.xToCursor(pos.x());
    }
    return 0;
}

void WrappedText::mousePressEvent(QMouseEvent* event)
{
    // Ignored presses go on to the parent widget.
    if (!m_selectable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press drops any selection and starts an empty one at the pointer.
    m_anchor = m_cursor = cursorAt(event->position());
    m_selecting = true;
    update();
    event->accept();
}

void WrappedText::mouseMoveEvent(QMouseEvent* event)
{
    // m_selecting is set only by a left press on selectable text.
    if (!m_selecting) {
        event->ignore();
        return;
    }
    const int cursor = cursorAt(event->position());
    if (cursor != m_cursor) {
        m_cursor = cursor;
        update();
    }
    event->accept();
}

void WrappedText::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_selecting || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_selecting = false;
    // The finished drag goes to the selection clipboard wherever the platform has one.
    updateSelectionClipboard();
    event->accept();
}

void WrappedText::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The word under the pointer.
    const int at = cursorAt(event->position());
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, m_text);
    words.setPosition(at);
    // In "foo bar", a click at 5 gets previous boundary 4 and next boundary 7, so "bar" is
    // selected. A click right at a word's start keeps that position as the start.
    const int start = words.isAtBoundary() && at < m_text.size() ? at : static_cast<int>(words.toPreviousBoundary());
    words.setPosition(at);
    const int end = static_cast<int>(words.toNextBoundary());
    // toPreviousBoundary gives −1 when there is no boundary before, and a zero-length range
    // selects nothing.
    if (start >= 0 && end > start) {
        m_anchor = start;
        m_cursor = end;
        updateSelectionClipboard();
        update();
    }
    event->accept();
}

void WrappedText::keyPressEvent(QKeyEvent* event)
{
    // Only selectable text handles Copy and Select All. Every other key goes to QWidget.
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WrappedText::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_selectable) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    // Copy is disabled when nothing is selected, while Select All is always offered.
    QAction* copyAction = menu.addAction(QStringLiteral("Copy"), this, &WrappedText::copy);
    copyAction->setEnabled(!selectedText().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, &WrappedText::selectAll);
    menu.exec(event->globalPos());
}

void WrappedText::focusOutEvent(QFocusEvent* event)
{
    // As a label does: the selection goes with the focus, except to the text's own context menu.
    if (event->reason() != Qt::PopupFocusReason)
        clearSelection();
    QWidget::focusOutEvent(event);
}

void WrappedText::copy() const
{
    const QString selected = selectedText();
    if (!selected.isEmpty())
        QApplication::clipboard()->setText(selected);
}

void WrappedText::updateSelectionClipboard() const
{
    QClipboard* clipboard = QApplication::clipboard();
    const QString selected = selectedText();
    // Only platforms with a selection clipboard get one, and an empty selection leaves it
    // unchanged.
    if (!selected.isEmpty() && clipboard->supportsSelection())
        clipboard->setText(selected, QClipboard::Selection);
}

} // namespace ostrevane
