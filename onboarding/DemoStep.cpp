/*
 * An onboarding page that plays the demo script into three mock panes: a transcript, a HUD of cue
 * cards and a list of translations. The constructor builds the panes and then hidden measuring
 * copies, so each pane reserves the height of its fullest moment. The first show starts playback.
 * startDemo, which the replay button also calls, cancels any pending wait, clears the panes and
 * calls playOn. playOn applies events until it reaches a wait, then schedules itself again through
 * m_wait on the shared clock. apply keeps the vectors m_transcript, m_cues and m_translations in
 * step with their layouts. It trims cues to kMaxCues, newest first, and translations to
 * kMaxTranslations, oldest dropped.
 */
#include "onboarding/DemoStep.h"

#include "onboarding/OnboardingStyle.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Motion.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrevane {

namespace {

// The desktop's standard cyan, as the dark variant of the system palette shows it.
QColor systemCyan() { return QColor(100, 210, 255); }

// How far a row travels as it comes in or goes.
constexpr qreal kRowTravelPx = 18;
// The value cue cards pass to Motion::enter and Motion::leave where transcript and translation
// rows pass 1 and a vertical travel instead.
constexpr qreal kCardScale = 0.92;

// Zero margins keep the header flush with the pane's content, and the trailing stretch holds the
// symbol and caption at the left.
QWidget* paneHeader(const QString& symbol, const QColor& symbolColor, const QString& caption, QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolLabel(symbol, 11 * Theme::kSymbolScale, symbolColor, header), 0, Qt::AlignVCenter);
    row->addWidget(new PlainLabel(caption, Fonts::make(10, Fonts::Bold, FontDesign::Rounded), Theme::white(0.5), header),
                   0, Qt::AlignVCenter);
    row->addStretch();
    return header;
}

// The pane headers and the brief box are built by functions because makeReserves must build
// identical copies for measuring; any change here changes the reserved heights too.
QWidget* meetingCardHeader(QWidget* parent)
{
    return paneHeader(QStringLiteral("doc.text.fill"), Theme::white(0.5), DemoStep::tr("LIVE TRANSCRIPT"), parent);
}

QWidget* hudPaneHeader(QWidget* parent)
{
    return paneHeader(QStringLiteral("lightbulb.fill"), Theme::systemOrange(), DemoStep::tr("OSTREVANE HUD"), parent);
}

QWidget* translationPaneHeader(QWidget* parent)
{
    return paneHeader(QStringLiteral("globe.europe.africa.fill"), systemCyan(), DemoStep::tr("TRANSLATION → GERMAN"),
                      parent);
}

QWidget* briefBox(QWidget* parent)
{
    auto* box = new RoundedPanel(6, Theme::withOpacity(Theme::green(), 0.1), {}, parent);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(6);
    stack->addWidget(new PlainLabel(DemoStep::tr("BRIEF"), Fonts::make(9, Fonts::Bold, FontDesign::Monospaced),
                                    Theme::mint(), box));
    stack->addWidget(new PlainLabel(demoBrief(), Fonts::make(11), Theme::white(0.85), box, {.wrap = true}));
    return box;
}

QWidget* divider(QWidget* parent)
{
    return new Divider(Theme::white(0.1), parent);
}

// The speaker "me" is shown in blue and any other speaker in orange. The 32 px speaker column
// lines up every row's text, and the text gets stretch 1 so it takes the remaining width.
QWidget* transcriptRow(const QString& speakerName, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("transcriptRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QColor speakerColor = speakerName == QLatin1String("me") ? Theme::systemBlue() : Theme::systemOrange();
    auto* speaker = new PlainLabel(speakerName.toUpper(), Fonts::make(9, Fonts::Bold, FontDesign::Monospaced),
                                   speakerColor, row, {.alignment = Qt::AlignLeft | Qt::AlignTop});
    speaker->setObjectName(QStringLiteral("speaker"));
    speaker->setFixedWidth(32);
    layout->addWidget(speaker, 0, Qt::AlignTop);
    layout->addWidget(new PlainLabel(text, Fonts::make(11.5), Theme::white(0.9), row, {.wrap = true}), 1, Qt::AlignTop);
    return row;
}

// "question" gets the sky accent, the question bubble and "ASK". Any other kind gets orange and
// "SAY", and only "move" makes the body semibold, so an unknown kind reads SAY in regular weight.
QWidget* cueCard(const QString& kind, const QString& text, QWidget* parent)
{
    const bool question = kind == QLatin1String("question");
    const QColor accent = question ? Theme::sky() : Theme::orange();
    auto* card = new RoundedPanel(7, Theme::white(0.07), {}, parent);
    card->setObjectName(QStringLiteral("cueCard"));
    card->setAccent(accent);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(4);
    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(4);
    labelRow->addWidget(new SymbolLabel(question ? QStringLiteral("questionmark.bubble.fill")
                                                 : QStringLiteral("lightbulb.max.fill"),
                                        9 * Theme::kSymbolScale, accent, card));
    auto* label = new PlainLabel(question ? QStringLiteral("ASK") : QStringLiteral("SAY"),
                                 Fonts::make(9, Fonts::Bold, FontDesign::Rounded), accent, card);
    label->setObjectName(QStringLiteral("cueLabel"));
    labelRow->addWidget(label);
    labelRow->addStretch();
    stack->addLayout(labelRow);
    auto* body = new PlainLabel(text, Fonts::make(11.5, kind == QLatin1String("move") ? Fonts::Semibold : Fonts::Regular),
                                Qt::white, card, {.wrap = true});
    body->setObjectName(QStringLiteral("cueText"));
    stack->addWidget(body);
    return card;
}

// Has no colour choice by speaker: every translation speaker is shown in cyan above its text.
QWidget* translationRow(const QString& speakerName, const QString& text, QWidget* parent)
{
    auto* row = new RoundedPanel(7, Theme::white(0.05), {}, parent);
    row->setObjectName(QStringLiteral("translationRow"));
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(3);
    auto* speaker = new PlainLabel(speakerName.toUpper(), Fonts::make(9, Fonts::Bold, FontDesign::Monospaced),
                                   systemCyan(), row);
    speaker->setObjectName(QStringLiteral("speaker"));
    stack->addWidget(speaker);
    stack->addWidget(new PlainLabel(text, Fonts::make(11), Theme::white(0.9), row, {.wrap = true}));
    return row;
}

// Asks, at any width, for as much height as the tallest of some hidden copies of a pane's content: the
// pane's real content shares its cell, so the pane is never shorter than its fullest moment.
class ReserveItem final : public QLayoutItem {
public:
    // QPointer makes a copy that has been deleted read as null, so heightForWidth skips it instead
    // of touching freed memory.
    explicit ReserveItem(std::vector<QPointer<QWidget>> copies) : m_copies(std::move(copies)) {}

    // Zero size hints mean the reserve never asks for width or a fixed height; it claims room only
    // through heightForWidth.
    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSize() const override { return {0, 0}; }
    QSize maximumSize() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override { m_geometry = rect; }
    QRect geometry() const override { return m_geometry; }
    // A layout skips empty items, so returning true would drop the reserve's height from the cell.
    bool isEmpty() const override { return false; }
    bool hasHeightForWidth() const override { return true; }
    // Returns the tallest copy at this width; copies that measure 300 and 340 give 340. A copy
    // that reports -1 (no height-for-width) adds nothing, and with no copies the result is 0.
    int heightForWidth(int width) const override
    {
        int height = 0;
        for (const QPointer<QWidget>& copy : m_copies) {
            if (copy)
                height = std::max(height, copy->heightForWidth(width));
        }
        return height;
    }

private:
    std::vector<QPointer<QWidget>> m_copies;
    QRect m_geometry;
};

// One pane of the demo: a card whose content stack sits in a cell it may share with a reserve.
RoundedPanel* paneCard(QWidget* parent, QVBoxLayout** content)
{
    // The content stack goes in cell (0, 0) of a grid so that addReserve can later stack a
    // ReserveItem in the same cell. The cell then takes the taller of the two.
    auto* card = new RoundedPanel(10, Theme::white(0.05), Theme::white(0.1), parent);
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(12, 12, 12, 12);
    *content = new QVBoxLayout;
    grid->addLayout(*content, 0, 0);
    return card;
}

void addReserve(QWidget* pane, std::vector<QPointer<QWidget>> copies)
{
    // The cast relies on the pane's layout being the QGridLayout that paneCard made, so this may
    // be called only on paneCard panes. The grid takes ownership of the new item.
    static_cast<QGridLayout*>(pane->layout())->addItem(new ReserveItem(std::move(copies)), 0, 0);
}

// A hidden stack laid out like a pane's content, for measuring only.
QWidget* contentCopy(QWidget* owner, int spacing, QVBoxLayout** stack)
{
    // The copy is a child of owner, so it is deleted with the page, and it is hidden so it is
    // never painted. The spacing passed in must match the real pane's stack (10 for the meeting
    // card, 8 for the others), or the measured height drifts.
    auto* copy = new QWidget(owner);
    copy->hide();
    *stack = new QVBoxLayout(copy);
    (*stack)->setContentsMargins(0, 0, 0, 0);
    (*stack)->setSpacing(spacing);
    return copy;
}

} // namespace

// m_wait runs on the same clock the page was given, so the script's pauses follow that clock.
DemoStep::DemoStep(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock), m_wait(clock)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(new PlainLabel(tr("How Ostrevane works during a meeting"),
                                    Fonts::make(22, Fonts::Bold, FontDesign::Rounded), Qt::white, this),
                     0, Qt::AlignHCenter);
    auto* subtitle =
        new PlainLabel(tr("Here's a 30-second simulation. Brief is set; transcript streams in; cues and "
                          "translation appear in real time."),
                       Fonts::make(13), Theme::white(0.65), this, {.wrap = true, .alignment = Qt::AlignCenter});
    subtitle->setContentsMargins(40, 0, 40, 0);
    stack->addWidget(subtitle);

    // Side by side: the transcript takes the most room, the mock HUD and the translations share the rest.
    auto* panes = new QHBoxLayout;
    panes->setContentsMargins(0, 4, 0, 0);
    panes->setSpacing(14);
    // The stretch factors 4:3:3 give the transcript 40% of the row's spare width and each other
    // pane 30%.
    panes->addWidget(makeMeetingCard(), 4);
    panes->addWidget(makeHudPane(), 3);
    panes->addWidget(makeTranslationPane(), 3);
    stack->addLayout(panes);
    // Must follow the three make calls, since it reads m_meetingCard, m_hudPane and
    // m_translationPane.
    makeReserves();

    auto* replay = capsuleButton(tr("Replay demo"), QStringLiteral("arrow.clockwise"), Fonts::make(12, Fonts::Medium),
                                 Theme::white(0.85), Theme::cssColor(Theme::white(0.1)), 6, 12, this,
                                 Theme::white(0.45));
    replay->setObjectName(QStringLiteral("replayButton"));
    // Replay always restarts from the first event, even in the middle of a run.
    connect(replay, &QPushButton::clicked, this, &DemoStep::startDemo);
    m_replay = replay;
    auto* replayRow = new QHBoxLayout;
    replayRow->setContentsMargins(0, 6, 0, 0);
    replayRow->addStretch();
    replayRow->addWidget(replay);
    replayRow->addStretch();
    stack->addLayout(replayRow);
}

void DemoStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show starts the demo. Showing the page again later keeps whatever state the
    // playback had reached.
    if (!m_started) {
        m_started = true;
        startDemo();
    }
}

void DemoStep::startDemo()
{
    // Cancelling first keeps a wait still pending from the previous run from calling playOn into
    // the new one.
    m_wait.cancel();
    clearPanes();
    m_nextEvent = 0;
    playOn();
}

void DemoStep::clearPanes()
{
    // The vectors and the layouts are cleared together so that apply's trimming indexes stay
    // aligned. The placeholders are outside these layouts and survive.
    m_transcript.clear();
    m_cues.clear();
    m_translations.clear();
    // Everything goes at once, without motion.
    for (QVBoxLayout* rows : {m_transcriptRows, m_cueCards, m_translationRows}) {
        // takeAt(0) returns null once the layout is empty, which ends the loop. The widget is
        // deleted on its own because deleting a layout item does not delete its widget.
        while (QLayoutItem* item = rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    updatePlaceholders();
}

void DemoStep::playOn()
{
    // Items with no wait between them come up in the same turn, so a line and its translation arrive together.
    const auto& script = demoScript();
    // From index 0: wait(0.6) schedules 600 ms and returns. The next call applies a line and its
    // translation, then reaches wait(1.4). After the last event the loop just ends, and nothing
    // plays until a replay.
    while (m_nextEvent < script.size()) {
        const DemoEvent& event = script[m_nextEvent++];
        if (event.kind == DemoEvent::Kind::Wait) {
            // qRound64(1.4 * 1000) gives 1400 ms; rounding avoids a truncation such as 1399 from
            // floating-point error.
            m_wait.start(Milliseconds(qRound64(event.seconds * 1000)), [this] { playOn(); });
            return;
        }
        apply(event);
    }
}

void DemoStep::apply(const DemoEvent& event)
{
    switch (event.kind) {
    case DemoEvent::Kind::Wait: break;
    case DemoEvent::Kind::Utterance: {
        // The transcript is never trimmed, so it grows by one row for each utterance.
        m_transcript.push_back({QUuid::createUuid(), event.speakerOrKind, event.text});
        addTranscriptRow(m_transcript.back());
        break;
    }
    case DemoEvent::Kind::Translation: {
        m_translations.push_back({QUuid::createUuid(), event.speakerOrKind, event.text});
        addTranslationRow(m_translations.back());
        // The oldest translation sits at index 0 in both the vector and the layout, so removing
        // index 0 from each keeps them matched.
        if (m_translations.size() > kMaxTranslations) {
            m_translations.erase(m_translations.begin());
            QLayoutItem* oldest = m_translationRows->takeAt(0);
            Motion::leave(oldest->widget(), {0, 1, {0, -kRowTravelPx}}, Motion::kDefaultMs, Motion::springCurve());
            delete oldest->widget();
            delete oldest;
        }
        break;
    }
    case DemoEvent::Kind::Cue: {
        // Cues are newest first: inserted at the front of the vector and at layout index 0, so the
        // oldest sits at the back and at count() - 1.
        m_cues.insert(m_cues.begin(), {QUuid::createUuid(), event.speakerOrKind, event.text});
        addCueCard(m_cues.front());
        if (m_cues.size() > kMaxCues) {
            m_cues.pop_back();
            QLayoutItem* oldest = m_cueCards->takeAt(m_cueCards->count() - 1);
            Motion::leave(oldest->widget(), {0, kCardScale, {}}, Motion::kDefaultMs, Motion::springCurve());
            delete oldest->widget();
            delete oldest;
        }
        break;
    }
    }
    // Runs after every event so that each placeholder hides as soon as its list gains an item.
    updatePlaceholders();
}

QWidget* DemoStep::makeMeetingCard()
{
    QVBoxLayout* stack = nullptr;
    auto* card = paneCard(this, &stack);
    m_meetingCard = card;
    card->setObjectName(QStringLiteral("meetingCard"));
    // The minimum heights (320, 180, 130) apply even before the reserves exist or when they
    // measure less.
    card->setMinimumHeight(320);
    stack->setSpacing(10);
    stack->addWidget(meetingCardHeader(card));
    stack->addWidget(briefBox(card));
    stack->addWidget(divider(card));
    m_transcriptRows = new QVBoxLayout;
    m_transcriptRows->setSpacing(10);
    stack->addLayout(m_transcriptRows);
    // The trailing stretch keeps rows packed at the top while the reserve makes the card taller.
    stack->addStretch();
    return card;
}

QWidget* DemoStep::makeHudPane()
{
    QVBoxLayout* stack = nullptr;
    auto* card = paneCard(this, &stack);
    card->setObjectName(QStringLiteral("hudPane"));
    card->setMinimumHeight(180);
    stack->setSpacing(8);
    stack->addWidget(hudPaneHeader(card));
    m_cueCards = new QVBoxLayout;
    m_cueCards->setSpacing(8);
    stack->addLayout(m_cueCards);
    // The placeholder sits below the cue layout in the same stack and is shown only while m_cues
    // is empty.
    m_cuePlaceholder = new PlainLabel(tr("Waiting for context…"), Fonts::make(11), Theme::white(0.4), card);
    m_cuePlaceholder->setObjectName(QStringLiteral("cuePlaceholder"));
    stack->addWidget(m_cuePlaceholder);
    stack->addStretch();
    m_hudPane = card;
    return card;
}

QWidget* DemoStep::makeTranslationPane()
{
    QVBoxLayout* stack = nullptr;
    auto* card = paneCard(this, &stack);
    card->setObjectName(QStringLiteral("translationPane"));
    card->setMinimumHeight(130);
    stack->setSpacing(8);
    stack->addWidget(translationPaneHeader(card));
    m_translationRows = new QVBoxLayout;
    m_translationRows->setSpacing(8);
    stack->addLayout(m_translationRows);
    m_translationPlaceholder = new PlainLabel(tr("Waiting for speech…"), Fonts::make(11), Theme::white(0.4), card);
    m_translationPlaceholder->setObjectName(QStringLiteral("translationPlaceholder"));
    stack->addWidget(m_translationPlaceholder);
    stack->addStretch();
    m_translationPane = card;
    return card;
}

void DemoStep::makeReserves()
{
    // Play the script on paper: the panes' fullest moments are the last transcript and translation lists
    // and every list of the most cues the HUD holds.
    std::vector<const DemoEvent*> transcript, translations, cues;
    std::vector<std::vector<const DemoEvent*>> fullestCues;
    for (const DemoEvent& event : demoScript()) {
        switch (event.kind) {
        case DemoEvent::Kind::Wait: break;
        case DemoEvent::Kind::Utterance: transcript.push_back(&event); break;
        case DemoEvent::Kind::Translation:
            translations.push_back(&event);
            // Only the final window of translations is kept, and that window is what gets
            // measured.
            if (translations.size() > kMaxTranslations)
                translations.erase(translations.begin());
            break;
        case DemoEvent::Kind::Cue:
            cues.insert(cues.begin(), &event);
            if (cues.size() > kMaxCues)
                cues.pop_back();
            // Every list in which the HUD holds exactly kMaxCues cards is kept, since different
            // cards at the same count can wrap to different heights. If the script never reaches
            // kMaxCues cues, the HUD reserve gets no copies and reserves 0.
            if (cues.size() == kMaxCues)
                fullestCues.push_back(cues);
            break;
        }
    }

    QVBoxLayout* stack = nullptr;
    QWidget* meeting = contentCopy(this, 10, &stack);
    stack->addWidget(meetingCardHeader(meeting));
    stack->addWidget(briefBox(meeting));
    stack->addWidget(divider(meeting));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    for (const DemoEvent* line : transcript)
        rows->addWidget(transcriptRow(line->speakerOrKind, line->text, meeting));
    stack->addLayout(rows);
    // The transcript is never trimmed, so its final list is its fullest, and a single copy is
    // enough.
    addReserve(m_meetingCard, {meeting});

    std::vector<QPointer<QWidget>> hudCopies;
    for (const auto& shown : fullestCues) {
        QWidget* hud = contentCopy(this, 8, &stack);
        stack->addWidget(hudPaneHeader(hud));
        auto* cards = new QVBoxLayout;
        cards->setSpacing(8);
        for (const DemoEvent* cue : shown)
            cards->addWidget(cueCard(cue->speakerOrKind, cue->text, hud));
        stack->addLayout(cards);
        hudCopies.push_back(hud);
    }
    addReserve(m_hudPane, hudCopies);

    QWidget* translated = contentCopy(this, 8, &stack);
    stack->addWidget(translationPaneHeader(translated));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(8);
    for (const DemoEvent* line : translations)
        lines->addWidget(translationRow(line->speakerOrKind, line->text, translated));
    stack->addLayout(lines);
    addReserve(m_translationPane, {translated});

    // The copies are for measuring: nothing looking for the page's rows or cards should find them.
    for (QWidget* copy : std::initializer_list<QWidget*>{meeting, translated}) {
        // findChildren searches recursively, so labels nested inside rows and cards lose their
        // names too.
        for (QWidget* part : copy->findChildren<QWidget*>())
            part->setObjectName({});
    }
    for (const QPointer<QWidget>& copy : hudCopies) {
        for (QWidget* part : copy->findChildren<QWidget*>())
            part->setObjectName({});
    }
}

void DemoStep::addTranscriptRow(const DemoUtterance& line)
{
    // The row is created as a child of the page, and adding it to the layout moves it into the
    // card. show() makes it visible immediately, before its entering motion starts.
    QWidget* row = transcriptRow(line.speaker, line.text, this);
    m_transcriptRows->addWidget(row);
    row->show();
    Motion::enter(row, {0, 1, {0, kRowTravelPx}}, Motion::kDefaultMs, Motion::springCurve());
}

void DemoStep::addCueCard(const DemoCue& cue)
{
    QWidget* card = cueCard(cue.kind, cue.text, this);
    // Index 0 puts the newest card at the top, matching m_cues.front().
    m_cueCards->insertWidget(0, card);
    card->show();
    Motion::enter(card, {0, kCardScale, {}}, Motion::kDefaultMs, Motion::springCurve());
}

void DemoStep::addTranslationRow(const DemoTranslation& line)
{
    QWidget* row = translationRow(line.speaker, line.text, this);
    m_translationRows->addWidget(row);
    row->show();
    // Translation rows travel with the opposite sign to transcript rows.
    Motion::enter(row, {0, 1, {0, -kRowTravelPx}}, Motion::kDefaultMs, Motion::springCurve());
}

void DemoStep::updatePlaceholders()
{
    // Reads the vectors, so it must run after they change; the transcript has no placeholder.
    m_cuePlaceholder->setVisible(m_cues.empty());
    m_translationPlaceholder->setVisible(m_translations.empty());
}

} // namespace ostrevane
