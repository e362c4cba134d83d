/*
 * Paints a selectable chat transcript of a TranscriptModel. Each row gets a speaker header where
 * the speaker changes and a bubble, right-aligned for Me and left-aligned otherwise, whose text a
 * QTextLayout wraps. When windowRows is positive, only the newest windowRows model rows are kept,
 * and m_firstModelRow maps shown indices back to model rows. Row heights begin as estimates from
 * text length and are made exact as rows come into view. placeRows stacks the tops and
 * updateScrollRange sizes the scroll bar. The view sticks to the newest line until the user
 * scrolls away; m_scrollingByUs marks the list's own scrolls so they keep that stickiness.
 */
#include "control/TranscriptList.h"

#include "core/TranscriptModel.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Motion.h"
#include "ui/PlainLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStaticText>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ostrevane {
namespace {

constexpr int kPadPx = 14;        // around the rows
constexpr int kRowSpacingPx = 3;  // between rows, and between a header and its bubble
constexpr int kHeaderTopPx = 8;
constexpr int kHeaderSidePx = 4;
constexpr int kHeaderSpacingPx = 5;
constexpr int kBubblePadX = 11;
constexpr int kBubblePadY = 7;
constexpr qreal kBubbleRadius = 11;
constexpr qreal kLineSpacingPx = 1.5;

bool isMe(const Utterance& utterance)
{
    return utterance.speaker == Speaker::Me;
}

QColor speakerColor(const Utterance& utterance)
{
    return isMe(utterance) ? Theme::systemBlue() : Theme::systemOrange();
}

// Paragraph breaks of a line are line separators for the layout, one character for one, so offsets in the
// layout are offsets in the line's text.
QString layoutText(const QString& text)
{
    QString copy = text;
    copy.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return copy;
}

} // namespace

TranscriptList::TranscriptList(TranscriptModel& model, int windowRows, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_model(model),
      m_windowRows(std::max(0, windowRows)),
      m_textFont(Fonts::make(13)),
      m_nameFont(Fonts::make(10, Fonts::Bold, FontDesign::Rounded)),
      m_timeFont(Fonts::make(9.5, Fonts::Regular, FontDesign::Monospaced)),
      m_averageCharWidth(QFontMetricsF(m_textFont).averageCharWidth())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setMouseTracking(true);
    // The list shows its container's background.
    for (QWidget* layer : {static_cast<QWidget*>(this), viewport()}) {
        layer->setAutoFillBackground(false);
        QPalette clear = layer->palette();
        clear.setColor(QPalette::Window, Qt::transparent);
        clear.setColor(QPalette::Base, Qt::transparent);
        layer->setPalette(clear);
    }

    // The empty-state row: a waveform symbol and a message, centred by stretches, shown only while
    // no rows exist.
    m_empty = new QWidget(viewport());
    m_empty->setObjectName(QStringLiteral("transcriptEmptyState"));
    auto* empty = new QHBoxLayout(m_empty);
    empty->setContentsMargins(0, 40, 0, 40);
    empty->setSpacing(8);
    empty->addStretch(1);
    m_waveform = new SymbolLabel(QStringLiteral("waveform"), 12.5 * Theme::kSymbolScale, {}, m_empty);
    empty->addWidget(m_waveform, 0, Qt::AlignVCenter);
    m_emptyText = new PlainLabel({}, Fonts::make(12.5), Tone::secondary(), m_empty);
    empty->addWidget(m_emptyText, 0, Qt::AlignVCenter);
    empty->addStretch(1);

    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(24);
    // A value change counts as the user's only when no follow animation runs, the list did not set
    // it itself, and it leaves the maximum. Only then is sticking to the end given up.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        const bool animating = m_animation && m_animation->state() == QAbstractAnimation::Running;
        if (!animating && !m_scrollingByUs && value != bar->maximum())
            m_stickToEnd = false;
    });

    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parentIndex, int first, int last) {
                // Only top-level rows are shown. An insertion is handled incrementally; removals,
                // resets, moves and data changes all rebuild from the model.
                if (!parentIndex.isValid())
                    onRowsInserted(first, last);
            });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parentIndex) {
        if (!parentIndex.isValid())
            rebuild();
    });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, [this] { rebuild(); });
    connect(&m_model, &QAbstractItemModel::dataChanged, this, [this] { rebuild(); });

    // The two speaker names are shaped once with the name font and reused by every header.
    for (auto [text, label] : {std::pair{&m_youText, QStringLiteral("You")}, std::pair{&m_themText, QStringLiteral("Them")}}) {
        text->setText(label);
        text->setTextFormat(Qt::PlainText);
        text->prepare(QTransform(), m_nameFont);
    }
    // Sets the empty-state message before the first rebuild shows it.
    setRunning(false);
    m_waveform->setColor(Theme::withOpacity(DarkPalette::secondary(palette()), 0.6));
    rebuild();
}

TranscriptList::~TranscriptList() = default;

// --- What is shown ---

void TranscriptList::setBackground(std::function<QColor()> color, int bottomInsetPx)
{
    // With a background, the viewport paints opaquely, gains 1 px side margins and a bottom inset
    // clamped to 1–kPadPx. m_bottomPad is what is left of kPadPx below the last row: an inset of 4
    // gives 10. Without a background the inset is 0 and the pad is 14.
    m_background = std::move(color);
    const int inset = m_background ? std::clamp(bottomInsetPx, 1, kPadPx) : 0;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, bool(m_background));
    setViewportMargins(m_background ? 1 : 0, 0, m_background ? 1 : 0, inset);
    m_bottomPad = kPadPx - inset;
    placeRows(0);
    updateScrollRange();
    viewport()->update();
}

void TranscriptList::setRunning(bool running)
{
    m_running = running;
    m_emptyText->setText(emptyText());
}

QString TranscriptList::emptyText() const
{
    return m_running ? QStringLiteral("Listening for speech…") : QStringLiteral("Nothing was said in this session.");
}

const Utterance& TranscriptList::shownUtterance(int index) const
{
    // The index is a shown index, not a model row; at() checks it against the rows held.
    return m_rows.at(size_t(index)).utterance;
}

bool TranscriptList::headerShown(int index) const
{
    return m_rows.at(size_t(index)).header;
}

QString TranscriptList::speakerName(const Utterance& utterance)
{
    return isMe(utterance) ? QStringLiteral("You") : QStringLiteral("Them");
}

QString TranscriptList::timeText(const QDateTime& timestamp)
{
    static const QString format = QStringLiteral("HH:mm");
    // Converts to local time and shows hours and minutes on a 24-hour clock.
    return timestamp.toLocalTime().toString(format);
}

QRect TranscriptList::bubbleRect(int index) const
{
    // Moves from content coordinates into viewport coordinates by taking off the scroll offset.
    return bubbleInContent(m_rows.at(size_t(index))).translated(0, -verticalScrollBar()->value());
}

int TranscriptList::textLineCount(int index) const
{
    return m_rows.at(size_t(index)).lineCount;
}

int TranscriptList::laidOutRowCount() const
{
    // Counts rows that have a QTextLayout built, that is, rows laid out rather than sized from the
    // no-layout shortcut or an estimate.
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return bool(row.layout); }));
}

QSize TranscriptList::sizeHint() const
{
    const QSize base(kBubbleMaxWidthPx + 2 * kPadPx, contentHeight());
    // A set maximum height replaces the content height in the hint; the width always allows a
    // full-width bubble plus padding.
    return maximumHeight() < QWIDGETSIZE_MAX ? QSize(base.width(), maximumHeight()) : base;
}

// --- Following the model ---

void TranscriptList::onRowsInserted(int first, int last)
{
    const int shownEnd = m_firstModelRow + int(m_rows.size());
    // The incremental path needs new rows that append exactly at the shown end of a non-empty
    // list. Anything else rebuilds and, after the first show, scrolls to the newest line.
    if (first != shownEnd || first < m_firstModelRow || m_rows.empty()) {
        rebuild();
        if (m_shownOnce)
            follow(Follow::Animated);
        return;
    }
    // The row at the top of the view, by its place in the model, and how far into it the view starts: it
    // stays where it is on screen while the oldest rows go above it.
    QScrollBar* bar = verticalScrollBar();
    // rowAt returns -1 only for an empty list, which the check above excludes, so the max keeps
    // the index at 0 or more.
    const int anchorIndex = std::max(0, rowAt(bar->value()));
    const int anchorModelRow = m_firstModelRow + anchorIndex;
    const int anchorOffset = bar->value() - m_rows[size_t(anchorIndex)].top;

    // A run of lines may be longer than the window: only its newest ones are made.
    const int from = m_windowRows > 0 ? std::max(first, last + 1 - m_windowRows) : first;
    if (from > first) {
        m_rows.clear();
        m_firstModelRow = from;
        clearSelection();
    }
    for (int row = from; row <= last; ++row) {
        m_rows.push_back(makeRow(m_model.at(row)));
        // A new line is followed into view: its height is the real one from the start.
        makeExact(m_rows.back());
    }
    int dropped = 0;
    // Trims from the front down to the window: with 300 shown and 2 appended, 2 rows are dropped
    // and m_firstModelRow rises by 2.
    while (m_windowRows > 0 && int(m_rows.size()) > m_windowRows) {
        m_rows.pop_front();
        ++m_firstModelRow;
        ++dropped;
    }
    if (dropped > 0) {
        // A selection moves with its rows; what left the window leaves the selection.
        m_anchor.row -= dropped;
        m_cursor.row -= dropped;
        if (m_anchor.row < 0 || m_cursor.row < 0)
            clearSelection();
    }
    // Captured before updateHeaders: the new front row is given a header if it lacked one, which
    // makes every row below it taller.
    const bool firstHeaderChanged = !m_rows.empty() && !m_rows.front().header;
    updateHeaders(0);
    placeRows(0);

    const int anchorNow = anchorModelRow - m_firstModelRow;
    const bool anchorKept = anchorNow >= 0 && anchorNow < int(m_rows.size());
    // Passing false stops the range update from jumping to the end before the anchor row is put
    // back in place.
    updateScrollRange(false);
    if (anchorKept) {
        // m_compensating makes scrollContentsBy skip its repaint for this move, and
        // m_scrollingByUs keeps the move from counting as the user's.
        m_compensating = true;
        m_scrollingByUs = true;
        bar->setValue(m_rows[size_t(anchorNow)].top + anchorOffset);
        m_scrollingByUs = false;
        m_compensating = false;
    }
    // What is on screen is what was there, unless its top rows went or a header appeared in view: only the
    // new rows need drawing.
    const QRect view(0, bar->value(), viewport()->width(), viewport()->height());
    // The screen is steady only if the anchor was kept at its old offset and no newly given front
    // header lies inside the view.
    const bool steady = anchorKept && bar->value() == m_rows[size_t(anchorNow)].top + anchorOffset &&
                        !(firstHeaderChanged && m_rows.front().top < view.bottom());
    if (steady) {
        // The new rows are the last last − from + 1 entries; only those that cross the view are
        // repainted.
        for (size_t i = m_rows.size() - size_t(last - from + 1); i < m_rows.size(); ++i) {
            const QRect rowArea(0, m_rows[i].top, viewport()->width(), m_rows[i].height);
            if (rowArea.intersects(view))
                viewport()->update(rowArea.translated(0, -bar->value()));
        }
    } else {
        viewport()->update();
    }
    updateEmptyState();
    // Before the first show, the view just stays at the end if it sticks there. After it, new
    // lines are followed with an animation.
    if (m_shownOnce)
        follow(Follow::Animated);
    else if (m_stickToEnd)
        keepAtEnd();
    prepareVisible();
}

void TranscriptList::rebuild()
{
    m_rows.clear();
    clearSelection();
    const int count = m_model.count();
    // With 450 model rows and a window of 300, the shown rows start at model row 150.
    m_firstModelRow = m_windowRows > 0 ? std::max(0, count - m_windowRows) : 0;
    for (int row = m_firstModelRow; row < count; ++row)
        m_rows.push_back(makeRow(m_model.at(row)));
    updateHeaders(0);
    placeRows(0);
    updateScrollRange();
    updateEmptyState();
    viewport()->update();
    prepareVisible();
}

TranscriptList::Row TranscriptList::makeRow(const Utterance& utterance) const
{
    Row row;
    row.utterance = utterance;
    measure(row);
    return row;
}

void TranscriptList::updateHeaders(int from)
{
    for (size_t i = size_t(from); i < m_rows.size(); ++i) {
        // A row has a header when it is the first shown row or its speaker differs from the row
        // above.
        const bool header = i == 0 || m_rows[i - 1].utterance.speaker != m_rows[i].utterance.speaker;
        if (header != m_rows[i].header) {
            m_rows[i].header = header;
            m_rows[i].height = 0; // placed again below
        }
    }
}

// --- Geometry ---

qreal TranscriptList::lineHeight() const
{
    return QFontMetricsF(m_textFont).height();
}

int TranscriptList::headerHeight() const
{
    // The header's height is an 8 px top gap plus the taller of the name and time lines.
    return kHeaderTopPx + std::max(QFontMetrics(m_nameFont).height(), QFontMetrics(m_timeFont).height());
}

int TranscriptList::wrapWidth() const
{
    // The scroll bar's room is always kept, so its coming and going never rewraps the text.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const QMargins margins = viewportMargins();
    const int available = contentsRect().width() - margins.left() - margins.right() - extent - 2 * kPadPx;
    // With a 500 px contents width, no margins and a 12 px scroll bar, available is 500 − 12 − 28
    // = 460. If kBubbleMaxWidthPx is larger, the wrap width is 460 − 22 = 438. The wrap width
    // never goes below 40.
    return std::max(40, std::min(kBubbleMaxWidthPx, available) - 2 * kBubblePadX);
}

void TranscriptList::measure(Row& row) const
{
    // Until a row comes into view its width is guessed from its length: measuring the text shapes it, and a
    // window of 300 rows would pay for every one of them when the tab opens.
    const QString& text = row.utterance.text;
    if (row.natural < 0) {
        // For 40 characters at an average width of 7 px, the estimate is ceil(280) + 1 = 281 px.
        row.natural = int(std::ceil(text.size() * m_averageCharWidth)) + 1;
        row.naturalExact = false;
    }
    // Before the list has a width of its own, the height waits for it (see relayout()).
    if (m_measuredWrapWidth < 0)
        return;
    const int paragraphs = int(text.count(QLatin1Char('\n'))) + 1;
    if (row.naturalExact && row.natural <= m_measuredWrapWidth) {
        // Every paragraph fits on one line: the height is known without a layout.
        row.lineCount = paragraphs;
        row.exact = true;
    } else {
        // Laid out only when it comes into view (makeExact()); until then the height is estimated from the
        // length, a little over what words breaking early add.
        row.lineCount = std::max(paragraphs, int(std::ceil(row.natural * 1.08 / m_measuredWrapWidth)));
        row.exact = false;
    }
    row.textHeight = textHeightFor(row.lineCount);
}

int TranscriptList::textHeightFor(int lineCount) const
{
    // Lines times the line height, plus 1.5 px between lines, rounded up. Three 16 px lines give
    // 48 + 3 = 51 px.
    return int(std::ceil(lineCount * lineHeight() + (lineCount - 1) * kLineSpacingPx));
}

bool TranscriptList::makeExact(Row& row) const
{
    // Returns whether the height changed, so callers know to place the rows again. Nothing changes
    // before the list has a measured width.
    if (row.exact || m_measuredWrapWidth < 0)
        return false;
    const QString& text = row.utterance.text;
    // The exact natural width is the widest paragraph, measured without building a layout.
    if (!row.naturalExact) {
        const QFontMetricsF metrics(m_textFont);
        qreal widest = 0;
        for (const QString& paragraph : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(paragraph));
        row.natural = int(std::ceil(widest)) + 1;
        row.naturalExact = true;
    }
    const int before = row.textHeight;
    // When the widest paragraph fits, each paragraph is one line and no layout is built; otherwise
    // the layout's line count is used.
    row.lineCount = row.natural <= m_measuredWrapWidth ? int(text.count(QLatin1Char('\n'))) + 1
                                                       : layoutOf(row).lineCount();
    row.textHeight = textHeightFor(row.lineCount);
    row.exact = true;
    return row.textHeight != before;
}

void TranscriptList::prepareVisible()
{
    // The rows in view get their real heights; the row at the top of the view keeps its place on screen
    // while the heights below it settle.
    if (m_preparing || m_rows.empty() || m_measuredWrapWidth < 0)
        return;
    m_preparing = true;
    QScrollBar* bar = verticalScrollBar();
    // Exact heights can shrink rows and pull more rows into view, so this repeats up to 4 times,
    // stopping early once a pass changes nothing.
    for (int pass = 0; pass < 4; ++pass) {
        const int value = bar->value();
        const int anchor = std::max(0, rowAt(value));
        const int offset = value - m_rows[size_t(anchor)].top;
        const int bottom = value + viewport()->height();
        bool changed = false;
        for (size_t i = size_t(anchor); i < m_rows.size() && m_rows[i].top <= bottom; ++i)
            changed = makeExact(m_rows[i]) || changed;
        if (!changed)
            break;
        viewport()->update();
        placeRows(anchor);
        updateScrollRange();
        // A list that sticks to the end was already moved there by updateScrollRange, so the
        // anchor is not restored.
        if (!m_stickToEnd) {
            m_scrollingByUs = true;
            bar->setValue(m_rows[size_t(anchor)].top + offset);
            m_scrollingByUs = false;
        }
    }
    m_preparing = false;
}

QTextLayout& TranscriptList::layoutOf(const Row& row) const
{
    // Before relayout() has measured a width, the current wrap width is computed on the spot.
    const int wrap = m_measuredWrapWidth > 0 ? m_measuredWrapWidth : wrapWidth();
    // The layout is cached inside the row so later paints and hit tests reuse it.
    auto& layout = const_cast<Row&>(row).layout;
    // A cached layout is reused only if its first line was wrapped at the current width; otherwise
    // it is built again.
    if (layout && layout->lineCount() > 0 && int(layout->lineAt(0).width()) == wrap)
        return *layout;
    layout = std::make_shared<QTextLayout>(layoutText(row.utterance.text), m_textFont);
    QTextOption option;
    // Words longer than a line are broken anywhere, so no line runs past the wrap width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(wrap);
        line.setPosition(QPointF(0, y));
        // Lines are placed one line height plus 1.5 px apart, the same step textHeightFor counts.
        y += lineHeight() + kLineSpacingPx;
    }
    layout->endLayout();
    return *layout;
}

int TranscriptList::bubbleWidth(const Row& row) const
{
    const int wrap = m_measuredWrapWidth > 0 ? m_measuredWrapWidth : wrapWidth();
    // A natural width of 120 px with a 438 px wrap gives 120 + 22 = 142 px.
    return std::min(row.natural, wrap) + 2 * kBubblePadX;
}

void TranscriptList::placeRows(int from)
{
    // Placing from a later row continues one row spacing below the row before it.
    int top = from == 0 ? kPadPx : m_rows[size_t(from - 1)].top + m_rows[size_t(from - 1)].height + kRowSpacingPx;
    const int header = headerHeight() + kRowSpacingPx;
    for (size_t i = size_t(from); i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        row.top = top;
        // The height is the header (when shown) plus the text and the bubble's top and bottom
        // padding.
        row.height = (row.header ? header : 0) + row.textHeight + 2 * kBubblePadY;
        top += row.height + kRowSpacingPx;
    }
}

int TranscriptList::contentHeight() const
{
    if (m_rows.empty())
        return kPadPx + m_bottomPad + m_empty->sizeHint().height();
    const Row& last = m_rows.back();
    return last.top + last.height + m_bottomPad;
}

QRect TranscriptList::bubbleInContent(const Row& row) const
{
    const int width = bubbleWidth(row);
    const int top = row.top + (row.header ? headerHeight() + kRowSpacingPx : 0);
    // My bubbles are right-aligned against the right padding; the others start at the left
    // padding.
    const int left = isMe(row.utterance) ? viewport()->width() - kPadPx - width : kPadPx;
    return {left, top, width, row.textHeight + 2 * kBubblePadY};
}

int TranscriptList::rowAt(int contentY) const
{
    // The last row whose top is at or above the point.
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), contentY,
                               [](int y, const Row& row) { return y < row.top; });
    // Points above the first row map to row 0; -1 is returned only for an empty list. With tops
    // 14, 60 and 110, y = 70 gives row 1.
    if (it == m_rows.begin())
        return m_rows.empty() ? -1 : 0;
    return int(std::distance(m_rows.begin(), it)) - 1;
}

void TranscriptList::relayout()
{
    // Only a visible or sized list has a width worth measuring for.
    if (m_measuredWrapWidth == wrapWidth() || (!isVisible() && !testAttribute(Qt::WA_Resized)))
        return;
    m_measuredWrapWidth = wrapWidth();
    // Every row is measured again: a row that no longer fits on its exact single lines goes back
    // to an estimate until it is made exact in view.
    for (Row& row : m_rows)
        measure(row);
    placeRows(0);
}

void TranscriptList::updateScrollRange(bool keepEnd)
{
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, contentHeight() - viewport()->height());
    // setRange can clamp the current value; the flag keeps that clamp from counting as the user's
    // scroll.
    m_scrollingByUs = true;
    bar->setPageStep(viewport()->height());
    bar->setRange(0, maximum);
    m_scrollingByUs = false;
    if (keepEnd && m_stickToEnd)
        keepAtEnd();
}

void TranscriptList::updateEmptyState()
{
    m_empty->setVisible(m_rows.empty());
    // The empty state sits at the content's top padding minus the scroll offset, so it scrolls
    // with the content.
    m_empty->setGeometry(kPadPx, kPadPx - verticalScrollBar()->value(), std::max(0, viewport()->width() - 2 * kPadPx),
                         m_empty->sizeHint().height());
}

// --- Scrolling to the newest line ---

void TranscriptList::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // Only the first show measures, since only then does the list have a real width. It jumps to
    // the newest line without animating.
    if (!m_shownOnce) {
        m_shownOnce = true;
        relayout();
        updateScrollRange();
        if (!m_rows.empty())
            follow(Follow::AtOnce);
        prepareVisible();
    }
}

void TranscriptList::follow(Follow follow)
{
    if (m_rows.empty() || follow == Follow::None)
        return;
    QScrollBar* bar = verticalScrollBar();
    // Any follow makes the view stick to the end again.
    m_stickToEnd = true;
    const int ms = Motion::durationMs(kScrollAnimationMs);
    // A jump is used when asked for, or when the motion duration comes out at zero or less; any
    // running animation is stopped first.
    if (follow == Follow::AtOnce || ms <= 0) {
        if (m_animation)
            m_animation->stop();
        m_scrollingByUs = true;
        bar->setValue(bar->maximum());
        m_scrollingByUs = false;
        return;
    }
    if (!m_animation) {
        // The animation drives the scroll bar's value and is owned by the list.
        m_animation = new QPropertyAnimation(bar, "value", this);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    m_animation->stop();
    m_animation->setDuration(ms);
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(bar->maximum());
    m_animation->start();
}

void TranscriptList::keepAtEnd()
{
    QScrollBar* bar = verticalScrollBar();
    // A running follow animation has its end retargeted to the new maximum instead of being cut
    // short by a jump.
    if (m_animation && m_animation->state() == QAbstractAnimation::Running) {
        m_animation->setEndValue(bar->maximum());
        return;
    }
    m_scrollingByUs = true;
    bar->setValue(bar->maximum());
    m_scrollingByUs = false;
}

void TranscriptList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    updateScrollRange();
    updateEmptyState();
    prepareVisible();
}

void TranscriptList::scrollContentsBy(int dx, int dy)
{
    // A move that only makes up for rows gone above the view changes nothing on screen.
    if (m_compensating)
        return;
    // A list that paints its own background moves what it has drawn and paints only the strip that came in.
    if (m_background)
        viewport()->scroll(dx, dy);
    else
        viewport()->update();
    updateEmptyState();
    // Rows scrolled into view are given exact heights.
    prepareVisible();
}

void TranscriptList::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_waveform)
        m_waveform->setColor(Theme::withOpacity(DarkPalette::secondary(palette()), 0.6));
    // A style change can change the scroll bar's extent and so the wrap width. Clearing the
    // measured width makes relayout() measure again even if the number ends up the same.
    if (event->type() == QEvent::StyleChange && m_empty) {
        m_measuredWrapWidth = -1;
        relayout();
        updateScrollRange();
        prepareVisible();
    }
}

// --- Drawing ---

void TranscriptList::paintEvent(QPaintEvent* event)
{
    if (m_background) {
        QPainter background(viewport());
        // The background is filled even when there are no rows, behind the empty state.
        background.fillRect(event->rect(), m_background());
    }
    if (m_rows.empty())
        return;
    // Picks up a width change that no resize has reported yet.
    relayout();
    prepareVisible(); // normally done already, when the view last moved or changed size
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int scroll = verticalScrollBar()->value();
    // The exposed rectangle in content coordinates, for comparing against the rows' tops.
    const QRect exposed = event->rect().translated(0, scroll);
    const QColor primary = DarkPalette::primary(palette());
    const QColor timeColor = Theme::withOpacity(DarkPalette::secondary(palette()), 0.7);
    const int headerLine = headerHeight() - kHeaderTopPx;
    // Ordering anchor and cursor makes a backward drag select the same text as a forward one.
    const TextPosition from = std::min(m_anchor, m_cursor);
    const TextPosition to = std::max(m_anchor, m_cursor);
    const bool selection = from.row >= 0 && !(from == to);

    // Starts at the row containing the exposed top and stops at the first row that starts below
    // the exposed bottom.
    for (int i = std::max(0, rowAt(exposed.top())); i < int(m_rows.size()); ++i) {
        Row& row = m_rows[size_t(i)];
        if (row.top > exposed.bottom())
            break;
        const bool mine = isMe(row.utterance);
        if (row.header) {
            // Shaped once and kept: a repaint of the list redraws a few dozen headers.
            QStaticText& name = mine ? m_youText : m_themText;
            // The time is shaped on the first paint of its header and kept in the row.
            if (!row.time) {
                row.time = std::make_shared<QStaticText>(timeText(row.utterance.timestamp));
                row.time->setTextFormat(Qt::PlainText);
                row.time->prepare(QTransform(), m_timeFont);
            }
            const int nameWidth = int(std::ceil(name.size().width()));
            const int timeWidth = int(std::ceil(row.time->size().width()));
            const int total = nameWidth + kHeaderSpacingPx + timeWidth;
            // The header lines up with its bubble's side, inset 4 px from the padding.
            const int left = mine ? viewport()->width() - kPadPx - kHeaderSidePx - total : kPadPx + kHeaderSidePx;
            const int top = row.top + kHeaderTopPx - scroll;
            painter.setFont(m_nameFont);
            painter.setPen(speakerColor(row.utterance));
            painter.drawStaticText(QPointF(left, top + (headerLine - name.size().height()) / 2), name);
            painter.setFont(m_timeFont);
            painter.setPen(timeColor);
            painter.drawStaticText(
                QPointF(left + nameWidth + kHeaderSpacingPx, top + (headerLine - row.time->size().height()) / 2),
                *row.time);
        }
        const QRect bubble = bubbleInContent(row).translated(0, -scroll);
        const QColor fill = mine ? Theme::withOpacity(Theme::systemBlue(), 0.14) : Theme::withOpacity(primary, 0.06);
        Painting::roundedRect(painter, QRectF(bubble), kBubbleRadius, fill);

        QList<QTextLayout::FormatRange> selected;
        // A row inside the selection is highlighted from the start offset on its first row, to the
        // end offset on its last row, and in full for the rows between.
        if (selection && i >= from.row && i <= to.row) {
            const int start = i == from.row ? from.offset : 0;
            const int end = i == to.row ? to.offset : int(row.utterance.text.size());
            if (end > start) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = end - start;
                range.format.setBackground(palette().color(QPalette::Highlight));
                range.format.setForeground(palette().color(QPalette::HighlightedText));
                selected.append(range);
            }
        }
        painter.setPen(primary);
        layoutOf(row).draw(&painter, QPointF(bubble.left() + kBubblePadX, bubble.top() + kBubblePadY), selected);
    }
}

// --- Selecting and copying ---

TranscriptList::TextPosition TranscriptList::positionAt(const QPoint& viewportPoint) const
{
    if (m_rows.empty())
        return {};
    const int y = viewportPoint.y() + verticalScrollBar()->value();
    const int index = rowAt(y);
    const Row& row = m_rows[size_t(index)];
    const QRect bubble = bubbleInContent(row);
    const int length = int(row.utterance.text.size());
    // A point in the header maps to the start of the text, and a point below the bubble maps to
    // its end.
    if (y < bubble.top())
        return {index, 0};
    if (y >= bubble.bottom())
        return {index, length};
    const QTextLayout& layout = layoutOf(row);
    const QPointF inText(viewportPoint.x() - bubble.left() - kBubblePadX, y - bubble.top() - kBubblePadY);
    for (int l = 0; l < layout.lineCount(); ++l) {
        const QTextLine line = layout.lineAt(l);
        // Picks the first line whose bottom, plus line spacing, is below the point, or else the
        // last line. The offset is clamped to the text.
        if (inText.y() < line.y() + line.height() + kLineSpacingPx || l == layout.lineCount() - 1)
            return {index, std::clamp(line.xToCursor(inText.x()), 0, length)};
    }
    return {index, length};
}

void TranscriptList::setSelection(TextPosition anchor, TextPosition cursor)
{
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    m_anchor = anchor;
    m_cursor = cursor;
    viewport()->update();
    emit selectionChanged();
}

void TranscriptList::clearSelection()
{
    setSelection({}, {});
}

void TranscriptList::selectAll()
{
    if (m_rows.empty())
        return;
    setSelection({0, 0}, {int(m_rows.size()) - 1, int(m_rows.back().utterance.text.size())});
}

QString TranscriptList::selectedText() const
{
    const TextPosition from = std::min(m_anchor, m_cursor);
    const TextPosition to = std::max(m_anchor, m_cursor);
    if (from.row < 0 || from == to)
        return {};
    QStringList parts;
    // Stops at the last shown row, in case the selection runs past it. Each row's part is joined
    // with a newline.
    for (int i = from.row; i <= to.row && i < int(m_rows.size()); ++i) {
        const QString& text = m_rows[size_t(i)].utterance.text;
        const int start = i == from.row ? from.offset : 0;
        const int end = i == to.row ? to.offset : int(text.size());
        parts.append(text.mid(start, std::max(0, end - start)));
    }
    return parts.join(QLatin1Char('\n'));
}

void TranscriptList::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TranscriptList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const TextPosition at = positionAt(event->position().toPoint());
    m_selecting = at.row >= 0;
    setSelection(at, at);
    event->accept();
}

void TranscriptList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_selecting) {
        setSelection(m_anchor, positionAt(point));
        // Dragging past an edge scrolls on.
        QScrollBar* bar = verticalScrollBar();
        // Dragging beyond the top or bottom scrolls by the distance past the edge; 30 px below the
        // viewport scrolls 30 px down.
        if (point.y() < 0)
            bar->setValue(bar->value() + point.y());
        else if (point.y() > viewport()->height())
            bar->setValue(bar->value() + point.y() - viewport()->height());
        event->accept();
        return;
    }
    const int y = point.y() + verticalScrollBar()->value();
    const int index = rowAt(y);
    // The I-beam cursor shows only over a bubble; over a header or a gap it is an arrow.
    const bool overText = index >= 0 && bubbleInContent(m_rows[size_t(index)]).contains(QPoint(point.x(), y));
    viewport()->setCursor(overText ? Qt::IBeamCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void TranscriptList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        // On platforms with a primary selection, the dragged text is also put there when the
        // button is released.
        if (QClipboard* clipboard = QApplication::clipboard(); clipboard->supportsSelection()) {
            const QString text = selectedText();
            if (!text.isEmpty())
                clipboard->setText(text, QClipboard::Selection);
        }
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TranscriptList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const TextPosition at = positionAt(event->position().toPoint());
    if (at.row < 0)
        return;
    // The word under the pointer.
    const QString& text = m_rows[size_t(at.row)].utterance.text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(std::min<int>(at.offset, int(text.size())));
    // When the offset is already at a word start it is kept; otherwise the word's start is the
    // previous boundary. The end is the next boundary, or the text's end when there is none.
    int start = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                    ? words.position()
                    : std::max(0, int(words.toPreviousBoundary()));
    words.setPosition(start);
    int end = int(words.toNextBoundary());
    if (end < 0)
        end = int(text.size());
    setSelection({at.row, start}, {at.row, end});
    event->accept();
}

void TranscriptList::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TranscriptList::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { copySelection(); });
    // Copy is enabled only when some text is selected, and Select All only when there are rows.
    copy->setEnabled(!selectedText().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, [this] { selectAll(); })->setEnabled(!m_rows.empty());
    menu.exec(event->globalPos());
}

} // namespace ostrevane
