/*
 * Shows a live cue in full and sends its actions to the cue board: copy or use, reword, skip and
 * pin, plus an optional collapse callback. The constructor builds the header, the text block and
 * the action row, wires each button, and then runs applyKind, refresh and applyLook in that order.
 * A click that pins is tracked in global coordinates through pressAt, moveTo and releaseAt. These
 * are fed both by the card's own mouse events and by an event filter on its selectable text
 * labels. The card's opacity, fill and border follow two flags: whether it is the latest card and
 * whether it is hovered.
 */
#include "hud/CueCard.h"

#include "core/CueBoard.h"
#include "core/SessionController.h"
#include "hud/SymbolButton.h"
#include "platform/Clock.h"
#include "ui/ChipButton.h"
#include "ui/CueTextBlock.h"
#include "ui/Fonts.h"
#include "ui/KindPill.h"
#include "ui/PaintOpacity.h"
#include "ui/PlainLabel.h"
#include "ui/RelativeTime.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ostrevane {

namespace {
constexpr qreal kRadius = 12;
// A card that is neither the latest nor hovered is painted at this opacity.
constexpr qreal kOlderOpacity = 0.78;

// Shared by the age and the position labels so that both read in the same small monospaced face.
QFont monoSmall() { return Fonts::make(9.5, Fonts::Regular, FontDesign::Monospaced); }
} // namespace

CueCard::CueCard(CueBoard& cues, const SessionController& session, const Clock& clock, const Suggestion& suggestion,
                 QWidget* parent)
    : RoundedPanel(kRadius, {}, {}, parent), m_cues(cues), m_session(session), m_clock(clock), m_suggestion(suggestion)
{
    setToolTip(QStringLiteral("Click the card to pin it in its own floating window."));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(9);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    m_kind = new KindPill(suggestion.kind, false, this);
    m_age = new PlainLabel(QString(), monoSmall(), Theme::white(0.38), this);
    m_position = new PlainLabel(QString(), monoSmall(), Theme::white(0.35), this);
    // The position stays hidden until setPosition is given a value.
    m_position->hide();
    m_collapse = new SymbolButton(QStringLiteral("chevron.up"), 9, Theme::white(0.45), 3, {}, this);
    m_collapse->setToolTip(QStringLiteral("Collapse"));
    // The collapse button stays hidden until setOnCollapse is given a non-empty callback.
    m_collapse->hide();
    header->addWidget(m_kind, 0, Qt::AlignVCenter);
    header->addWidget(m_age, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_position, 0, Qt::AlignVCenter);
    header->addWidget(m_collapse, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_text = new CueTextBlock(suggestion, this);
    column->addWidget(m_text);
    // Presses on these labels go to the labels themselves. Filtering them feeds the same press,
    // move and release tracking that the card's own mouse events use.
    for (QWidget* text : {static_cast<QWidget*>(m_text->promptLabel()), static_cast<QWidget*>(m_text->textLabel()),
                          static_cast<QWidget*>(m_text->scriptLabel())})
        text->installEventFilter(this);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    // The label is left empty here, because applyKind sets it to "Copy" or "Use" from the cue's
    // kind.
    m_copy = new ChipButton(QStringLiteral("doc.on.doc"), QString(), Theme::kindColor(suggestion.kind),
                            ChipButton::Style::HUD, this);
    m_copy->setProminent(true);
    m_copy->setToolTip(QStringLiteral("Copy to clipboard and clear this cue"));
    m_reword = new ChipButton(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Reword"),
                              Theme::white(0.78), ChipButton::Style::HUD, this);
    m_skip = new ChipButton(QString(), QStringLiteral("Skip"), Theme::white(0.55), ChipButton::Style::HUD, this);
    m_skip->setToolTip(QStringLiteral("Dismiss this cue"));
    m_pin = new SymbolButton(QStringLiteral("pin"), 10, Theme::white(0.5), 4, {}, this);
    m_pin->setToolTip(QStringLiteral("Pin this cue in its own window"));
    actions->addWidget(m_copy, 0, Qt::AlignVCenter);
    actions->addWidget(m_reword, 0, Qt::AlignVCenter);
    actions->addWidget(m_skip, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    actions->addWidget(m_pin, 0, Qt::AlignVCenter);
    column->addLayout(actions);

    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        const Suggestion cue = m_suggestion;
        m_cues.copyCue(cue);
    });
    connect(m_reword, &QAbstractButton::clicked, this, [this] {
        const Suggestion cue = m_suggestion;
        m_cues.reword(cue);
    });
    connect(m_skip, &QAbstractButton::clicked, this, [this] {
        // Skip passes only the id, taken into a local before the board is called.
        const QUuid id = m_suggestion.id;
        m_cues.dismiss(id);
    });
    connect(m_pin, &QAbstractButton::clicked, this, &CueCard::pin);
    connect(m_collapse, &QAbstractButton::clicked, this, [this] {
        if (m_onCollapse) {
            const std::function<void()> onCollapse = m_onCollapse;
            onCollapse();
        }
    });


    // applyKind sets the pill, the copy chip's tint and label, and whether reword is shown;
    // applyLook comes last because the border colour comes from the kind.
    applyKind();
    refresh();
    applyLook();
}

void CueCard::setSuggestion(const Suggestion& suggestion)
{
    if (suggestion == m_suggestion)
        return;
    // Taken before the assignment, since afterwards both kinds would be the same.
    const bool kindChanged = suggestion.kind != m_suggestion.kind;
    m_suggestion = suggestion;
    m_text->setSuggestion(suggestion);
    if (kindChanged)
        applyKind();
    refresh();
    // The border takes the kind's colour.
    applyLook();
}

void CueCard::setPosition(const std::optional<QString>& position)
{
    // The label is hidden for nullopt and keeps its old text, which only shows again once a new
    // position is set.
    m_position->setVisible(position.has_value());
    if (position)
        m_position->setText(*position);
}

void CueCard::setLatest(bool latest)
{
    if (latest == m_latest)
        return;
    m_latest = latest;
    applyLook();
}

void CueCard::setOnCollapse(std::function<void()> onCollapse)
{
    m_onCollapse = std::move(onCollapse);
    // The button is shown exactly when a callback is set; passing an empty function, as the list
    // does for its newest card, hides it.
    m_collapse->setVisible(static_cast<bool>(m_onCollapse));
}

void CueCard::applyKind()
{
    const CueKind kind = m_suggestion.kind;
    m_kind->setKind(kind);
    m_copy->setTint(Theme::kindColor(kind));
    // Answers offer "Copy" and no reword; every other kind offers "Use" and can be reworded.
    m_copy->setLabel(kind == CueKind::Answer ? QStringLiteral("Copy") : QStringLiteral("Use"));
    m_reword->setVisible(kind != CueKind::Answer);
}

void CueCard::refreshAge()
{
    m_age->setText(relativeTimeString(m_suggestion.timestamp, m_clock));
}

void CueCard::refresh()
{
    refreshAge();
    const bool running = m_session.isRunning();
    // A cue counts as being reworded while its id is in the board's set of rewording ids.
    const bool rewording = m_cues.rewordingIDs().contains(m_suggestion.id);
    // Only real changes reach the chip: each of its setters asks the layout to run again.
    const QString icon = rewording ? QString() : QStringLiteral("arrow.triangle.2.circlepath");
    const QString label = rewording ? QStringLiteral("Rewording…") : QStringLiteral("Reword");
    if (m_reword->iconName() != icon)
        m_reword->setIcon(icon);
    if (m_reword->label() != label)
        m_reword->setLabel(label);
    // Reword can be clicked only while no rewording of this cue is pending and a session is
    // running.
    m_reword->setEnabled(!rewording && running);
    m_reword->setToolTip(running ? QStringLiteral("Ask for a different phrasing")
                                 : QStringLiteral("Rewording needs a running session"));
}

// Non-latest and not hovered gives 0.78; latest or hovered gives 1.0.
qreal CueCard::shownOpacity() const { return m_latest || m_hovering ? 1.0 : kOlderOpacity; }

void CueCard::applyLook()
{
    // Painted, not an effect: a lasting opacity effect would render the card off screen at every repaint.
    PaintOpacity::set(this, shownOpacity());
    const QColor kind = Theme::kindColor(m_suggestion.kind);
    // The border is the kind's colour at 50 % on hover, at 28 % on the latest card, and faint
    // white otherwise. Hover wins over latest.
    const QColor border = m_hovering ? Theme::withOpacity(kind, 0.5)
        : m_latest                   ? Theme::withOpacity(kind, 0.28)
                                     : Theme::white(0.06);
    // The fill follows the same order: 0.085 white when hovered, 0.06 when latest, 0.035
    // otherwise.
    setColors(Theme::white(m_hovering ? 0.085 : m_latest ? 0.06 : 0.035), border);
    setBorderWidth(m_hovering ? 1.0 : 0.5);
}

void CueCard::pressAt(QPoint globalPos)
{
    // Each press starts a fresh gesture, so a drag from an earlier press does not block this one.
    m_pressGlobal = globalPos;
    m_dragged = false;
}

void CueCard::moveTo(QPoint globalPos)
{
    // Moves with no press pending are ignored. Once the Manhattan distance from the press reaches
    // the platform's drag distance, the gesture stays a drag until the next press; for instance,
    // with a distance of 10, a move 6 right and 5 down gives 11 and counts.
    if (m_pressGlobal && (globalPos - *m_pressGlobal).manhattanLength() >= QApplication::startDragDistance())
        m_dragged = true;
}

void CueCard::releaseAt(QPoint globalPos)
{
    // A release with no recorded press, such as one whose press went to a child button, does
    // nothing.
    if (!m_pressGlobal)
        return;
    // The release point is checked as a final move, so a jump between the last move event and the
    // release still counts as a drag.
    moveTo(globalPos);
    // Cleared before pin, so a second release arriving for the same gesture finds no press and
    // does nothing.
    m_pressGlobal.reset();
    if (!m_dragged)
        pin();
}

void CueCard::pin()
{
    const Suggestion cue = m_suggestion;
    m_cues.pin(cue);
}

void CueCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressAt(event->globalPosition().toPoint());
    event->accept();
}

void CueCard::mouseMoveEvent(QMouseEvent* event)
{
    moveTo(event->globalPosition().toPoint());
    event->accept();
}

void CueCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the card, or by another button, drops the pending press without pinning.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        releaseAt(event->globalPosition().toPoint());
    else
        m_pressGlobal.reset();
    event->accept();
}

bool CueCard::eventFilter(QObject* watched, QEvent* event)
{
    // The selectable texts take the mouse for themselves; watch them so that a plain click there pins too.
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint globalPos = mouse->globalPosition().toPoint();
        // Moves are tracked whatever button is held; presses and releases count only for the left
        // button.
        if (type == QEvent::MouseMove)
            moveTo(globalPos);
        else if (mouse->button() == Qt::LeftButton && type == QEvent::MouseButtonPress)
            pressAt(globalPos);
        else if (mouse->button() == Qt::LeftButton)
            releaseAt(globalPos);
    }
    // The base filter does not stop the event, so the labels still receive it and keep their text
    // selection.
    return QWidget::eventFilter(watched, event);
}

void CueCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Repeated enter events with no change skip restyling; leaveEvent keeps the same guard.
    if (m_hovering)
        return;
    m_hovering = true;
    applyLook();
}

void CueCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!m_hovering)
        return;
    m_hovering = false;
    applyLook();
}

} // namespace ostrevane
