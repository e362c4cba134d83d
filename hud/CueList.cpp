#include "hud/CueList.h"

#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "hud/CollapsedCueRow.h"
#include "hud/CueCard.h"
#include "ui/Fonts.h"
#include "ui/KindPill.h"
#include "ui/Motion.h"
#include "ui/MovingColumn.h"
#include "ui/PaintOpacity.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace ostrevane {

CueList::CueList(const CueListModel& suggestions, CueBoard& cues, const SessionController& session, const Clock& clock,
                 QWidget* parent)
    : QWidget(parent), m_suggestions(suggestions), m_cues(cues), m_session(session), m_clock(clock)
{
    m_layout = new MovingColumn(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setOnSettled([this] { emit motionSettled(); });
    m_layout->setOnGrown([this] { emit motionGrew(); });

    m_thinking = new RoundedPanel(12, Theme::white(0.04), {}, this);
    auto* row = new QHBoxLayout(m_thinking);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(8);
    row->addWidget(new KindPill(CueKind::Answer, false, m_thinking), 0, Qt::AlignVCenter);
    row->addWidget(new PlainLabel(QStringLiteral("Thinking…"), Fonts::make(12), Theme::white(0.6), m_thinking), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
    m_thinking->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A row of the column while a question is answered (placed by sync()), kept for the next question.
    m_thinking->hide();
}

void CueList::expandCue(const QUuid& id)
{
    m_expandedIDs.insert(id);
    sync();
}

void CueList::collapseCue(const QUuid& id)
{
    m_expandedIDs.remove(id);
    sync();
}

QList<QWidget*> CueList::rows() const
{
    QList<QWidget*> widgets;
    for (const Row& row : m_rows)
        widgets.append(row.widget);
    return widgets;
}

CueList::Row CueList::makeRow(int index, const QUuid& id, bool full)
{
    const Suggestion& suggestion = m_suggestions.at(index);
    Row row{id, nullptr, full};
    if (full && m_spareCard) {
        row.widget = std::exchange(m_spareCard, nullptr);
        static_cast<CueCard*>(row.widget)->setSuggestion(suggestion);
        scheduleSpareCard();
    } else if (full) {
        row.widget = new CueCard(m_cues, m_session, m_clock, suggestion, this);
        scheduleSpareCard();
    } else
        row.widget = new CollapsedCueRow(m_clock, suggestion, [this, id] { expandCue(id); }, this);
    return row;
}

void CueList::scheduleSpareCard()
{
    if (m_spareCard || m_spareScheduled)
        return;
    m_spareScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_spareScheduled = false;
        if (m_spareCard)
            return;
        m_spareCard = new CueCard(m_cues, m_session, m_clock, Suggestion{}, this);
        m_spareCard->hide();
        m_spareCard->ensurePolished();
    });
}

void CueList::leave(QWidget* widget, bool animated)
{
    // When the list animates, the row fades while its room closes where it stood and the rows below move up
    // into it; it goes when they have settled.
    if (animated)
        Motion::fadeOut(widget, {});
    const QPointer<QWidget> leaving(widget);
    m_layout->leave(widget, [leaving] {
        // A row may leave from inside its own click handler (pin, use, skip, collapse).
        if (leaving) {
            leaving->hide();
            leaving->deleteLater();
        }
    });
}

void CueList::refreshAges()
{
    for (const Row& row : m_rows) {
        if (row.full)
            static_cast<CueCard*>(row.widget)->refreshAge();
        else
            static_cast<CollapsedCueRow*>(row.widget)->refreshAge();
    }
}

void CueList::sync()
{
    const bool asking = m_cues.isAsking();
    const bool thinkingListed = m_layout->indexOf(m_thinking) >= 0;
    // A new question while the last one's row is still on its way out: that change ends now, and the row
    // stays.
    if (asking && m_layout->leavingRows().contains(m_thinking))
        m_layout->finish();

    const QList<Suggestion>& all = m_suggestions.items();
    const int shown = std::min<int>(kShownCues, static_cast<int>(all.size()));
    QList<QUuid> ids;
    ids.reserve(shown);
    for (int index = 0; index < shown; ++index)
        ids.append(all.at(index).id);
    // Rows fade and move only when the cues shown change (one came, went or was replaced), not when one is
    // opened or folded; and only in a list on screen. A list that comes into view (the first cue or question
    // in place of the idle state) shows its rows at once, as any section of the HUD appears: rows fading in
    // from nothing would leave the card empty for a moment where the idle state just was.
    const bool animated = ids != m_shownIDs && isVisible();
    m_shownIDs = ids;
    if (animated)
        m_layout->notePlaces();

    if (asking && !thinkingListed) {
        // Back for another question, whole and clickable, after it faded out with the last answer.
        Motion::finish(m_thinking);
        PaintOpacity::setFade(m_thinking, 1);
        m_thinking->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_thinking->clearMask();
        m_thinking->show();
        if (animated)
            Motion::fadeIn(m_thinking);
    } else if (!asking && thinkingListed) {
        // Going with the answer that takes its place, it fades as its room closes while the answer's opens, so
        // that the card is never empty between the two; going on its own (a question that failed) it goes at
        // once.
        if (animated)
            Motion::fadeOut(m_thinking, {});
        m_layout->leave(m_thinking, [this, thinking = QPointer<QWidget>(m_thinking)] {
            if (thinking && m_layout->indexOf(thinking) < 0)
                thinking->hide();
        });
    }

    std::vector<Row> old = std::move(m_rows);
    m_rows.clear();
    m_rows.reserve(shown);
    for (int index = 0; index < shown; ++index) {
        const Suggestion& suggestion = all.at(index);
        const bool full = index == 0 || m_expandedIDs.contains(suggestion.id);
        auto match = std::find_if(old.begin(), old.end(), [&](const Row& r) { return r.id == suggestion.id; });
        Row row;
        bool entering = false;
        if (match != old.end() && match->full == full) {
            row = *match;
            old.erase(match);
        } else {
            if (match != old.end()) {
                // The same cue as the other kind of row: opened or folded by the user, it swaps at once; folded
                // because a newer cue came, the card fades out as the folded row fades in.
                leave(match->widget, animated);
                old.erase(match);
            }
            row = makeRow(index, suggestion.id, full);
            entering = animated;
        }
        if (row.full) {
            auto* card = static_cast<CueCard*>(row.widget);
            card->setSuggestion(suggestion);
            card->setPosition(all.size() < 2 ? std::nullopt
                                             : std::optional<QString>(QStringLiteral("%1 of %2").arg(index + 1).arg(
                                                   all.size())));
            card->setLatest(index == 0);
            if (index == 0)
                card->setOnCollapse({});
            else
                card->setOnCollapse([this, id = suggestion.id] { collapseCue(id); });
            card->refresh();
        } else {
            auto* collapsed = static_cast<CollapsedCueRow*>(row.widget);
            collapsed->setSuggestion(suggestion);
            collapsed->refresh();
        }
        row.widget->show();
        if (entering)
            Motion::fadeIn(row.widget);
        m_rows.push_back(row);
    }

    QList<QWidget*> shownRows;
    shownRows.reserve(static_cast<qsizetype>(m_rows.size()) + 1);
    if (asking)
        shownRows.append(m_thinking); // above every cue
    for (const Row& row : m_rows)
        shownRows.append(row.widget);
    for (const Row& row : old)
        leave(row.widget, animated);
    m_layout->placeRows(shownRows);
    if (animated)
        m_layout->glide(Motion::kListChangeMs, Motion::listChangeCurve());
}

} // namespace ostrevane
