#include "onboarding/DemoStep.h"

#include "onboarding/OnboardingStyle.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// The desktop's standard cyan, as the dark variant of the system palette shows it.
QColor systemCyan() { return QColor(100, 210, 255); }

QWidget* paneHeader(const QString& symbol, const QColor& symbolColor, const QString& caption, QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolLabel(symbol, 11 * Theme::kSymbolScale, symbolColor, header), 0, Qt::AlignVCenter);
    row->addWidget(
        new PlainLabel(caption, Fonts::make(10, Fonts::Bold, FontDesign::Rounded), Theme::white(0.5), header), 0,
        Qt::AlignVCenter);
    row->addStretch();
    return header;
}

RoundedPanel* paneCard(QWidget* parent)
{
    return new RoundedPanel(10, Theme::white(0.05), Theme::white(0.1), parent);
}

} // namespace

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

    auto* panes = new QHBoxLayout;
    panes->setContentsMargins(0, 4, 0, 0);
    panes->setSpacing(14);
    panes->addWidget(makeMeetingCard(), 1, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(makeHudPane());
    column->addWidget(makeTranslationPane());
    column->addStretch();
    auto* columnWidget = new QWidget(this);
    columnWidget->setLayout(column);
    column->setContentsMargins(0, 0, 0, 0);
    columnWidget->setFixedWidth(280);
    panes->addWidget(columnWidget, 0, Qt::AlignTop);
    stack->addLayout(panes);

    auto* replay = capsuleButton(tr("Replay demo"), QStringLiteral("arrow.clockwise"), Fonts::make(12, Fonts::Medium),
                                 Theme::white(0.85), Theme::cssColor(Theme::white(0.1)), 6, 12, this);
    replay->setObjectName(QStringLiteral("replayButton"));
    connect(replay, &QPushButton::clicked, this, &DemoStep::startDemo);
    m_replay = replay;
    auto* replayRow = new QHBoxLayout;
    replayRow->setContentsMargins(0, 6, 0, 0);
    replayRow->addStretch();
    replayRow->addWidget(replay);
    replayRow->addStretch();
    stack->addLayout(replayRow);
    updatePlaceholders();
}

void DemoStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        startDemo();
    }
}

void DemoStep::startDemo()
{
    m_wait.cancel();
    m_transcript.clear();
    m_cues.clear();
    m_translations.clear();
    for (QVBoxLayout* rows : {m_transcriptRows, m_cueCards, m_translationRows}) {
        while (QLayoutItem* item = rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    updatePlaceholders();
    m_nextEvent = 0;
    playOn();
}

void DemoStep::playOn()
{
    // Items with no wait between them come up in the same turn, so a line and its translation arrive together.
    const auto& script = demoScript();
    while (m_nextEvent < script.size()) {
        const DemoEvent& event = script[m_nextEvent++];
        if (event.kind == DemoEvent::Kind::Wait) {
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
        m_transcript.push_back({QUuid::createUuid(), event.speakerOrKind, event.text});
        addTranscriptRow(m_transcript.back());
        break;
    }
    case DemoEvent::Kind::Translation: {
        m_translations.push_back({QUuid::createUuid(), event.speakerOrKind, event.text});
        addTranslationRow(m_translations.back());
        if (m_translations.size() > kMaxTranslations) {
            m_translations.erase(m_translations.begin());
            QLayoutItem* oldest = m_translationRows->takeAt(0);
            delete oldest->widget();
            delete oldest;
        }
        break;
    }
    case DemoEvent::Kind::Cue: {
        m_cues.insert(m_cues.begin(), {QUuid::createUuid(), event.speakerOrKind, event.text});
        addCueCard(m_cues.front());
        if (m_cues.size() > kMaxCues) {
            m_cues.pop_back();
            QLayoutItem* oldest = m_cueCards->takeAt(m_cueCards->count() - 1);
            delete oldest->widget();
            delete oldest;
        }
        break;
    }
    }
    updatePlaceholders();
}

QWidget* DemoStep::makeMeetingCard()
{
    auto* card = paneCard(this);
    card->setObjectName(QStringLiteral("meetingCard"));
    card->setMinimumHeight(320);
    card->setMaximumHeight(360);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);
    stack->addWidget(paneHeader(QStringLiteral("doc.text.fill"), Theme::white(0.5), tr("LIVE TRANSCRIPT"), card));

    auto* briefBox = new RoundedPanel(6, Theme::withOpacity(Theme::green(), 0.1), {}, card);
    auto* briefStack = new QVBoxLayout(briefBox);
    briefStack->setContentsMargins(8, 8, 8, 8);
    briefStack->setSpacing(6);
    briefStack->addWidget(
        new PlainLabel(tr("BRIEF"), Fonts::make(9, Fonts::Bold, FontDesign::Monospaced), Theme::mint(), briefBox));
    briefStack->addWidget(new PlainLabel(demoBrief(), Fonts::make(11), Theme::white(0.85), briefBox, {.wrap = true}));
    stack->addWidget(briefBox);

    stack->addWidget(new Divider(Theme::white(0.1), card));

    m_transcriptRows = new QVBoxLayout;
    m_transcriptRows->setSpacing(10);
    stack->addLayout(m_transcriptRows);
    stack->addStretch();
    return card;
}

QWidget* DemoStep::makeHudPane()
{
    auto* card = paneCard(this);
    card->setObjectName(QStringLiteral("hudPane"));
    card->setMinimumHeight(180);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    stack->addWidget(paneHeader(QStringLiteral("lightbulb.fill"), Theme::systemOrange(), tr("OSTREVANE HUD"), card));
    m_cueCards = new QVBoxLayout;
    m_cueCards->setSpacing(8);
    stack->addLayout(m_cueCards);
    m_cuePlaceholder = new PlainLabel(tr("Waiting for context…"), Fonts::make(11), Theme::white(0.4), card);
    m_cuePlaceholder->setObjectName(QStringLiteral("cuePlaceholder"));
    stack->addWidget(m_cuePlaceholder);
    stack->addStretch();
    return card;
}

QWidget* DemoStep::makeTranslationPane()
{
    auto* card = paneCard(this);
    card->setObjectName(QStringLiteral("translationPane"));
    card->setMinimumHeight(130);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    stack->addWidget(
        paneHeader(QStringLiteral("globe.europe.africa.fill"), systemCyan(), tr("TRANSLATION → GERMAN"), card));
    m_translationRows = new QVBoxLayout;
    m_translationRows->setSpacing(8);
    stack->addLayout(m_translationRows);
    m_translationPlaceholder = new PlainLabel(tr("Waiting for speech…"), Fonts::make(11), Theme::white(0.4), card);
    m_translationPlaceholder->setObjectName(QStringLiteral("translationPlaceholder"));
    stack->addWidget(m_translationPlaceholder);
    stack->addStretch();
    return card;
}

void DemoStep::addTranscriptRow(const DemoUtterance& line)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("transcriptRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QColor speakerColor = line.speaker == QLatin1String("me") ? Theme::systemBlue() : Theme::systemOrange();
    auto* speaker = new PlainLabel(line.speaker.toUpper(), Fonts::make(9, Fonts::Bold, FontDesign::Monospaced),
                                   speakerColor, row, {.alignment = Qt::AlignLeft | Qt::AlignTop});
    speaker->setObjectName(QStringLiteral("speaker"));
    speaker->setFixedWidth(32);
    layout->addWidget(speaker, 0, Qt::AlignTop);
    layout->addWidget(new PlainLabel(line.text, Fonts::make(11.5), Theme::white(0.9), row, {.wrap = true}), 1,
                      Qt::AlignTop);
    m_transcriptRows->addWidget(row);
    row->show();
}

void DemoStep::addCueCard(const DemoCue& cue)
{
    const bool question = cue.kind == QLatin1String("question");
    const QColor accent = question ? Theme::sky() : Theme::orange();
    auto* card = new RoundedPanel(7, Theme::white(0.07), {}, this);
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
    auto* text = new PlainLabel(cue.text,
                                Fonts::make(11.5, cue.kind == QLatin1String("move") ? Fonts::Semibold : Fonts::Regular),
                                Qt::white, card, {.wrap = true});
    text->setObjectName(QStringLiteral("cueText"));
    stack->addWidget(text);
    m_cueCards->insertWidget(0, card);
    card->show();
}

void DemoStep::addTranslationRow(const DemoTranslation& line)
{
    auto* row = new RoundedPanel(7, Theme::white(0.05), {}, this);
    row->setObjectName(QStringLiteral("translationRow"));
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(3);
    auto* speaker =
        new PlainLabel(line.speaker.toUpper(), Fonts::make(9, Fonts::Bold, FontDesign::Monospaced), systemCyan(), row);
    speaker->setObjectName(QStringLiteral("speaker"));
    stack->addWidget(speaker);
    stack->addWidget(new PlainLabel(line.text, Fonts::make(11), Theme::white(0.9), row, {.wrap = true}));
    m_translationRows->addWidget(row);
    row->show();
}

void DemoStep::updatePlaceholders()
{
    m_cuePlaceholder->setVisible(m_cues.empty());
    m_translationPlaceholder->setVisible(m_translations.empty());
}

} // namespace ostrevane
