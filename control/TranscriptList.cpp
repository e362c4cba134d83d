#include "control/TranscriptList.h"

#include "core/TranscriptModel.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ostrevane {
namespace {

constexpr int kBubblePadX = 11;
constexpr int kBubblePadY = 7;

bool isMe(const Utterance& utterance)
{
    return utterance.speaker == Speaker::Me;
}

QColor speakerColor(const Utterance& utterance)
{
    return isMe(utterance) ? Theme::systemBlue() : Theme::systemOrange();
}

// The bubble behind a line: as wide as its text needs up to the bubble limit, then wrapping. A word-wrapped
// label alone reports no useful width, so the bubble measures the text's own lines.
class Bubble : public RoundedPanel {
public:
    Bubble(QLabel* text, bool mine, QWidget* parent)
        : RoundedPanel(11, mine ? Tone(Theme::withOpacity(Theme::systemBlue(), 0.14)) : Tone::primary(0.06), {}, parent)
        , m_text(text)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kBubblePadX, kBubblePadY, kBubblePadX, kBubblePadY);
        layout->setSpacing(0);
        layout->addWidget(text);
        setMaximumWidth(TranscriptList::kBubbleMaxWidthPx);
        QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override
    {
        const int width = std::min(naturalTextWidth() + 2 * kBubblePadX, TranscriptList::kBubbleMaxWidthPx);
        return {width, heightForWidth(width)};
    }
    // The layouts give a height-for-width item its height for the width it gets; a minimum height taken
    // at the narrowest width would hold the whole list that tall.
    QSize minimumSizeHint() const override
    {
        return {std::min(sizeHint().width(), 2 * kBubblePadX + 40),
                m_text->minimumSizeHint().height() + 2 * kBubblePadY};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return m_text->heightForWidth(std::max(1, width - 2 * kBubblePadX)) + 2 * kBubblePadY;
    }

private:
    int naturalTextWidth() const
    {
        if (m_natural < 0) {
            const QFontMetricsF metrics(m_text->font());
            qreal widest = 0;
            for (const QString& line : m_text->text().split(QLatin1Char('\n')))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            // Rounding up and a pixel of slack keep a line that fits from wrapping its last word.
            m_natural = int(std::ceil(widest)) + 2;
        }
        return m_natural;
    }

    QLabel* m_text;
    mutable int m_natural = -1;
};

} // namespace

// --- TranscriptRow ---

TranscriptRow::TranscriptRow(const Utterance& utterance, QWidget* parent) : QWidget(parent), m_utterance(utterance)
{
    const bool mine = isMe(utterance);
    const Qt::Alignment side = mine ? Qt::AlignRight : Qt::AlignLeft;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    m_header = new QWidget(this);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(4, 8, 4, 0);
    header->setSpacing(5);
    m_name = new PlainLabel(mine ? QStringLiteral("You") : QStringLiteral("Them"),
                            Fonts::make(10, Fonts::Bold, FontDesign::Rounded), speakerColor(utterance), m_header);
    m_time = new PlainLabel(TranscriptList::timeText(utterance.timestamp),
                            Fonts::make(9.5, Fonts::Regular, FontDesign::Monospaced), Tone::secondary(0.7), m_header);
    if (mine)
        header->addStretch(1);
    header->addWidget(m_name, 0, Qt::AlignVCenter);
    header->addWidget(m_time, 0, Qt::AlignVCenter);
    if (!mine)
        header->addStretch(1);
    column->addWidget(m_header);

    m_text = new PlainLabel(utterance.text, Fonts::make(13), {}, nullptr, {.wrap = true, .selectable = true});
    m_bubble = new Bubble(m_text, mine, this);
    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->setContentsMargins(0, 0, 0, 0);
    bubbleRow->setSpacing(0);
    if (mine)
        bubbleRow->addStretch(1);
    bubbleRow->addWidget(m_bubble, 0, side);
    if (!mine)
        bubbleRow->addStretch(1);
    column->addLayout(bubbleRow);
}

void TranscriptRow::setHeaderVisible(bool visible)
{
    m_header->setVisible(visible);
}

bool TranscriptRow::headerVisible() const
{
    return !m_header->isHidden();
}

// --- TranscriptList ---

TranscriptList::TranscriptList(TranscriptModel& model, int windowRows, QWidget* parent)
    : QWidget(parent), m_model(model), m_windowRows(std::max(0, windowRows))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    m_content = new QWidget(this);
    m_content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(14, 14, 14, 14);
    m_column->setSpacing(3);

    m_empty = new QWidget(m_content);
    auto* empty = new QHBoxLayout(m_empty);
    empty->setContentsMargins(0, 40, 0, 40);
    empty->setSpacing(8);
    empty->addStretch(1);
    m_waveform = new SymbolLabel(QStringLiteral("waveform"), 12.5 * Theme::kSymbolScale, {}, m_empty);
    empty->addWidget(m_waveform, 0, Qt::AlignVCenter);
    m_emptyText = new PlainLabel({}, Fonts::make(12.5), Tone::secondary(), m_empty);
    empty->addWidget(m_emptyText, 0, Qt::AlignVCenter);
    empty->addStretch(1);
    m_column->addWidget(m_empty);
    m_column->addStretch(1);
    m_scroll->setWidget(m_content);
    // The scroll area gives its viewport and content backgrounds of their own; the list shows its container's.
    for (QWidget* layer : {static_cast<QWidget*>(m_scroll), m_scroll->viewport(), m_content}) {
        layer->setAutoFillBackground(false);
        QPalette clear = layer->palette();
        clear.setColor(QPalette::Window, Qt::transparent);
        clear.setColor(QPalette::Base, Qt::transparent);
        layer->setPalette(clear);
    }

    // Scrolling right after rows were added does nothing until the layout has settled and the scroll
    // bar knows its new range: follow on the range change.
    // A row's height for the list's width can settle over more than one layout pass, so the view stays at the
    // end through later range changes until the user scrolls away from it.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_follow != Follow::None)
            followIfPending();
        else if (m_stickToEnd)
            keepAtEnd();
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        const bool animating = m_animation && m_animation->state() == QAbstractAnimation::Running;
        if (!animating && value != bar->maximum())
            m_stickToEnd = false;
    });

    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parentIndex, int first, int last) {
                if (!parentIndex.isValid())
                    onRowsInserted(first, last);
            });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parentIndex) {
                if (!parentIndex.isValid())
                    onRowsRemoved();
            });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, [this] { rebuild(); });
    connect(&m_model, &QAbstractItemModel::dataChanged, this, [this] { rebuild(); });

    setRunning(false);
    rebuild();
    applyColors();
}

void TranscriptList::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void TranscriptList::applyColors()
{
    m_waveform->setColor(Theme::withOpacity(DarkPalette::secondary(palette()), 0.6));
}

TranscriptList::~TranscriptList() = default;

QSize TranscriptList::sizeHint() const
{
    const QSize base = QWidget::sizeHint();
    return maximumHeight() < QWIDGETSIZE_MAX ? QSize(base.width(), maximumHeight()) : base;
}

QString TranscriptList::timeText(const QDateTime& timestamp)
{
    static const QString format = QStringLiteral("HH:mm");
    return timestamp.toLocalTime().toString(format);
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

void TranscriptList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (!m_rows.empty())
            requestFollow(Follow::AtOnce);
    }
}

void TranscriptList::onRowsInserted(int first, int last)
{
    const int shownEnd = m_firstModelRow + int(m_rows.size());
    if (first != shownEnd || first < m_firstModelRow) {
        rebuild();
        return;
    }
    // A run of lines may be longer than the window: only its newest ones are built.
    const int from = m_windowRows > 0 ? std::max(first, last + 1 - m_windowRows) : first;
    if (from > first) {
        for (TranscriptRow* row : m_rows)
            delete row;
        m_rows.clear();
        m_firstModelRow = from;
    }
    for (int row = from; row <= last; ++row) {
        appendRow(m_model.at(row));
        updateHeaderOf(m_rows.size() - 1);
    }
    while (m_windowRows > 0 && int(m_rows.size()) > m_windowRows)
        dropOldestRow();
    updateHeaderOf(0);
    updateEmptyState();
    if (m_shownOnce)
        requestFollow(Follow::Animated);
}

void TranscriptList::onRowsRemoved()
{
    if (m_model.count() == 0) {
        for (TranscriptRow* row : m_rows)
            delete row;
        m_rows.clear();
        m_firstModelRow = 0;
        updateEmptyState();
        return;
    }
    // Lines leave the transcript only all at once; anything else is rare enough to build the window anew.
    rebuild();
}

void TranscriptList::rebuild()
{
    for (TranscriptRow* row : m_rows)
        delete row;
    m_rows.clear();
    const int count = m_model.count();
    m_firstModelRow = m_windowRows > 0 ? std::max(0, count - m_windowRows) : 0;
    for (int row = m_firstModelRow; row < count; ++row) {
        appendRow(m_model.at(row));
        updateHeaderOf(m_rows.size() - 1);
    }
    updateEmptyState();
}

void TranscriptList::appendRow(const Utterance& utterance)
{
    auto* row = new TranscriptRow(utterance, m_content);
    // Before the closing stretch.
    m_column->insertWidget(m_column->count() - 1, row);
    m_rows.push_back(row);
}

void TranscriptList::dropOldestRow()
{
    delete m_rows.front();
    m_rows.pop_front();
    ++m_firstModelRow;
}

void TranscriptList::updateHeaderOf(size_t index)
{
    if (index >= m_rows.size())
        return;
    const bool newSpeaker =
        index == 0 || m_rows[index - 1]->utterance().speaker != m_rows[index]->utterance().speaker;
    m_rows[index]->setHeaderVisible(newSpeaker);
}

void TranscriptList::updateEmptyState()
{
    m_empty->setVisible(m_rows.empty());
}

void TranscriptList::requestFollow(Follow follow)
{
    m_follow = follow;
    // When the new rows leave the range as it was (a dropped row as tall as the new one), no range change
    // comes: look again once the posted layout requests have run.
    QTimer::singleShot(0, this, [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        followIfPending();
    });
}

void TranscriptList::followIfPending()
{
    if (m_follow == Follow::None || m_rows.empty())
        return;
    const Follow follow = m_follow;
    m_follow = Follow::None;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    m_stickToEnd = true;
    if (follow == Follow::AtOnce) {
        if (m_animation)
            m_animation->stop();
        bar->setValue(bar->maximum());
        return;
    }
    if (!m_animation) {
        m_animation = new QPropertyAnimation(bar, "value", this);
        m_animation->setDuration(kScrollAnimationMs);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    m_animation->stop();
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(bar->maximum());
    m_animation->start();
}

void TranscriptList::keepAtEnd()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    if (m_animation && m_animation->state() == QAbstractAnimation::Running)
        m_animation->setEndValue(bar->maximum());
    else
        bar->setValue(bar->maximum());
}

} // namespace ostrevane
