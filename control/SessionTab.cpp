/*
 * Builds the session tab as one vertical stack: warning, error, progress and saved banners, then
 * an optional debrief card, an idle guide, and a transcript card with its buttons and list. The
 * constructor builds each part once and connects the session controller, the settings, the app
 * state and the transcript and suggestion models to refresh(). refresh() works out every part's
 * visibility, text and enabled state from the current state each time it runs. Only the debrief
 * card is torn down and rebuilt, by rebuildSummaryCard(), when the session's last summary changes.
 * Button presses go to AppState or CapturePermissions, or out through the tab's request signals.
 */
#include "control/SessionTab.h"

#include "control/SessionSummaryCard.h"
#include "control/TranscriptList.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/CueListModel.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "platform/CapturePermissions.h"
#include "platform/DesktopServices.h"
#include "ui/Banner.h"
#include "ui/Card.h"
#include "ui/ChipButton.h"
#include "ui/DarkPalette.h"
#include "ui/Divider.h"
#include "ui/FileNotOpenedNotice.h"
#include "ui/Fonts.h"
#include "ui/KeyCap.h"
#include "ui/PlainLabel.h"
#include "ui/SectionLabel.h"
#include "ui/ShortcutKeys.h"
#include "ui/SplitRowLayout.h"
#include "ui/Theme.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

// Passed to the transcript list with its background, so the colour the list paints stops short of
// the card's rounded bottom corners.
constexpr int kCardCornerRadiusPx = 12; // the kit's card

// A step number on a brand-coloured disc.
class StepBadge : public QWidget {
public:
    // The size is fixed at 22×22, so the ellipse drawn over rect() in paintEvent is a circle.
    StepBadge(int number, QWidget* parent) : QWidget(parent), m_number(number) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(rect());
        painter.setPen(Qt::NoPen);
        // The gradient is laid over the same rectangle as the disc, so the whole gradient spans
        // the badge.
        painter.setBrush(Theme::brandGradient(disc));
        painter.drawEllipse(disc);
        painter.setFont(Fonts::make(12, Fonts::Bold, FontDesign::Rounded));
        painter.setPen(Theme::ink());
        painter.drawText(disc, Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
};

} // namespace

// Hands the system's CapturePermissions to the other constructor, which takes the permissions
// object as a parameter.
SessionTab::SessionTab(AppState& state, QWidget* parent) : SessionTab(state, CapturePermissions::system(), parent) {}

SessionTab::SessionTab(AppState& state, CapturePermissions& permissions, QWidget* parent)
    : QWidget(parent), m_state(state), m_permissions(permissions)
{
    // The order of the build calls below fixes the order on screen, and the stretch after them
    // keeps every part packed at the top when the tab is taller than its content.
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(14);
    m_stack->setAlignment(Qt::AlignTop);

    buildBanners();
    // The debrief card goes here, between the banners and the cards (made when there is a debrief).
    buildIdleGuide();
    buildTranscriptCard();
    m_stack->addStretch(1);

    SessionController* session = m_state.session();
    // The generic lambda takes any sender and signal pointer, so every state change listed below
    // leads to the same full refresh().
    const auto refreshOn = [this](auto* source, auto signal) { connect(source, signal, this, &SessionTab::refresh); };
    refreshOn(session, &SessionController::isRunningChanged);
    refreshOn(session, &SessionController::micActiveChanged);
    refreshOn(session, &SessionController::micPendingChanged);
    refreshOn(session, &SessionController::lastErrorChanged);
    refreshOn(session, &SessionController::isFinalizingChanged);
    refreshOn(session, &SessionController::isGeneratingSummaryChanged);
    refreshOn(session, &SessionController::lastSavedSessionChanged);
    refreshOn(session, &SessionController::lastSavedPDFChanged);
    refreshOn(m_state.settings(), &AppSettings::summaryLanguageChanged);
    refreshOn(&m_state, &AppState::hudVisibleChanged);
    // Both models are watched as plain QAbstractItemModels for inserted, removed and reset rows,
    // which change the line count, the Copy button and whether there is anything to clear.
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(m_state.transcript()),
                                      static_cast<QAbstractItemModel*>(m_state.suggestions())}) {
        refreshOn(model, &QAbstractItemModel::rowsInserted);
        refreshOn(model, &QAbstractItemModel::rowsRemoved);
        refreshOn(model, &QAbstractItemModel::modelReset);
    }
    // These two signals each affect a single piece, so they run only that piece's refresh and not
    // the whole of refresh().
    connect(&m_state, &AppState::trayIconShownChanged, this, &SessionTab::refreshStartStep);
    connect(&m_state, &AppState::registeredHotKeysChanged, this, &SessionTab::refreshHotKeyLegend);
    connect(session, &SessionController::lastSummaryChanged, this, [this] {
        // The card is rebuilt first; refresh() then recomputes the rest, since a summary arriving
        // or going away switches between the idle guide and the transcript card and changes
        // whether Clear is enabled.
        rebuildSummaryCard();
        refresh();
    });

    // These first runs come after every build step, because they write into widgets the builders
    // create: the summary card's slot, m_startStepText, m_legendKeys and the banners.
    rebuildSummaryCard();
    refreshStartStep();
    refreshHotKeyLegend();
    refresh();
}

SessionTab::~SessionTab() = default;

// The result depends only on the argument. The idle guide is built with the false variant, which
// refreshStartStep() then replaces.
QString SessionTab::startStepText(bool trayIconShown)
{
    // Only a desktop with a tray host shows the program's icon there.
    return trayIconShown ? QStringLiteral("Here, in the HUD, or from the tray icon. Keep using Zoom / Meet / Teams "
                                          "as usual.")
                         : QStringLiteral("Here or in the HUD. Keep using Zoom / Meet / Teams as usual.");
}

void SessionTab::refreshStartStep()
{
    // m_startStepText is set in buildIdleGuide(), so this must not run before that builder.
    m_startStepText->setText(startStepText(m_state.trayIconShown()));
}

// Here the banners are only built and stacked, in the order they show; refresh() decides each
// one's visibility and message.
void SessionTab::buildBanners()
{
    // Linux has no screen-recording permission: the banner appears only when the capture layer refuses
    // the system audio, and names what to look at on this desktop.
    m_permissionBanner = new Banner(
        Banner::Style::Warning, QStringLiteral("lock.shield.fill"), QStringLiteral("System audio recording needed"),
        QStringLiteral("That's how Ostrevane hears the other side of the call (audio only — never video). Without it "
                       "only your microphone is captured. Check that your sound server (PulseAudio or PipeWire) lets "
                       "Ostrevane record the monitor of your output device, then quit and reopen Ostrevane."),
        false, this);
    auto* openSettings =
        new ChipButton(QStringLiteral("arrow.up.right.square"), QStringLiteral("Open Sound Settings"),
                       Theme::systemOrange(), ChipButton::Style::Window, m_permissionBanner);
    // The button only asks the permissions object; the banner stays up until refresh() finds
    // systemAudioAllowed() true, which showEvent() checks again each time the tab is shown.
    connect(openSettings, &QAbstractButton::clicked, this, [this] { m_permissions.requestSystemAudioAccess(); });
    m_permissionBanner->addAction(openSettings);
    auto* quit = new ChipButton(QStringLiteral("power"), QStringLiteral("Quit Ostrevane"),
                                {}, ChipButton::Style::Window, m_permissionBanner);
    // The tab does not quit by itself: it emits quitRequested for its owner to act on.
    connect(quit, &QAbstractButton::clicked, this, &SessionTab::quitRequested);
    m_permissionBanner->addAction(quit);
    m_stack->addWidget(m_permissionBanner);

    m_microphoneBanner = new Banner(
        Banner::Style::Warning, QStringLiteral("mic.slash.fill"), QStringLiteral("Your microphone isn't being captured"),
        QStringLiteral("Everything is attributed to the other side until it is. Check your input device in your "
                       "sound settings, then restart the session."),
        false, this);
    m_stack->addWidget(m_microphoneBanner);

    m_errorBanner = new Banner(Banner::Style::Error, QStringLiteral("exclamationmark.triangle.fill"),
                               QStringLiteral("Something needs your attention"), {}, true, this);
    // The banner shows the session's error (a typed question's failure among them); dismissing it clears it.
    connect(m_errorBanner, &Banner::dismissed, this, [this] { m_state.session()->setLastError(std::nullopt); });
    m_stack->addWidget(m_errorBanner);

    m_finalizingBanner = new Banner(Banner::Style::Info, QStringLiteral("hourglass"),
                                    QStringLiteral("Wrapping up the session…"),
                                    QStringLiteral("Catching the last words, then the summary and PDF. Usually "
                                                   "10–20 seconds."),
                                    false, this);
    m_stack->addWidget(m_finalizingBanner);

    m_savedBanner = new Banner(Banner::Style::Success, QStringLiteral("checkmark.circle.fill"),
                               QStringLiteral("Session saved"), {}, false, this);
    // The tint depends on whether the palette is dark when the button is built; changeEvent() sets
    // it again after every palette change.
    m_openPDF = new ChipButton(QStringLiteral("doc.richtext"), QStringLiteral("Open PDF debrief"),
                               Theme::readableGreen(DarkPalette::isDark(palette())), ChipButton::Style::Window,
                               m_savedBanner);
    connect(m_openPDF, &QAbstractButton::clicked, this, [this] {
        // The guarded pointer lets the callback check that the tab still exists before it shows
        // the notice with the tab as parent, in case the callback runs after the tab is destroyed.
        const QPointer<SessionTab> self(this);
        m_state.openLastPDF([self](const QString& path) {
            if (self)
                FileNotOpenedNotice::show(self, path, self->m_state.desktop());
        });
    });
    m_savedBanner->addAction(m_openPDF);
    m_allSessions =
        new ChipButton(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("All sessions"),
                       {}, ChipButton::Style::Window, m_savedBanner);
    // The button emits showHistoryRequested and leaves the history view to whoever owns the tab.
    connect(m_allSessions, &QAbstractButton::clicked, this, &SessionTab::showHistoryRequested);
    m_savedBanner->addAction(m_allSessions);
    m_stack->addWidget(m_savedBanner);
}

void SessionTab::buildIdleGuide()
{
    m_idleGuide = new Card(22, std::nullopt, this);
    m_idleGuide->setObjectName(QStringLiteral("idleGuide"));
    // As tall as its wrapped texts need at the width it gets, not only at its preferred width.
    m_idleGuide->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QVBoxLayout* guide = m_idleGuide->contentLayout();
    guide->setSpacing(18);

    auto* heading = new QWidget(m_idleGuide);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(4);
    headingColumn->addWidget(new PlainLabel(QStringLiteral("Ready for your next conversation"),
                                            Fonts::make(17, Fonts::Bold, FontDesign::Rounded), {}, heading));
    // No desktop on Linux can keep a window out of a screen share, so the guide says who can see the HUD.
    QLabel* pitch = new PlainLabel(QStringLiteral("Ostrevane listens to both sides, whispers cues into a floating HUD "
                                                  "on your screen — anyone you share that screen with sees it too — "
                                                  "and writes the debrief when you stop."),
                                   Fonts::make(12.5), Tone::secondary(), heading, {.wrap = true});
    headingColumn->addWidget(pitch);
    guide->addWidget(heading);

    // A step whose button text is empty gets no button.
    struct Step {
        QString title;
        QString text;
        QString button;
    };
    const Step steps[] = {
        {QStringLiteral("Tell it what the meeting is about"),
         QStringLiteral("Topic, who's there, what you want out of it — or attach the deck / RFC. Optional, but it's "
                        "the difference between generic and sharp cues."),
         QStringLiteral("Open Brief")},
        {QStringLiteral("Press Start just before the call"), startStepText(false), {}},
        {QStringLiteral("Glance at the HUD when you need an edge"),
         QStringLiteral("Cues appear on their own. Type a question into the HUD any time, or press the wand for a cue "
                        "right now."),
         {}},
    };
    auto* stepsBox = new QWidget(m_idleGuide);
    auto* stepsColumn = new QVBoxLayout(stepsBox);
    stepsColumn->setContentsMargins(0, 0, 0, 0);
    stepsColumn->setSpacing(12);
    // Steps are numbered from 1 in array order, so the badges read 1, 2 and 3.
    int number = 1;
    for (const Step& step : steps) {
        // Each step is a widget of its own: nested box layouts under-report a wrapped label's height.
        auto* stepRow = new QWidget(stepsBox);
        auto* row = new QHBoxLayout(stepRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(new StepBadge(number++, stepRow), 0, Qt::AlignTop);
        auto* textColumn = new QWidget(stepRow);
        auto* text = new QVBoxLayout(textColumn);
        text->setContentsMargins(0, 0, 0, 0);
        text->setSpacing(3);
        text->addWidget(new PlainLabel(step.title, Fonts::make(13, Fonts::Semibold), {}, textColumn));
        auto* stepText = new PlainLabel(step.text, Fonts::make(12), Tone::secondary(), textColumn, {.wrap = true});
        // The label is picked out by comparing addresses with steps[1], which keeps the pointer
        // that refreshStartStep() rewrites tied to the start step itself.
        if (&step == &steps[1])
            m_startStepText = stepText; // where a session starts
        text->addWidget(stepText);
        if (!step.button.isEmpty()) {
            // A margin, not a spacer: box layouts leave spacers out of their height for a width.
            auto* buttonRow = new QHBoxLayout;
            buttonRow->setContentsMargins(0, 4, 0, 0);
            // Only the first step has a button text, so m_openBrief is assigned exactly once.
            m_openBrief = new ChipButton(QStringLiteral("arrow.right"), step.button,
                                         {}, ChipButton::Style::Window, textColumn);
            connect(m_openBrief, &QAbstractButton::clicked, this, &SessionTab::showBriefRequested);
            buttonRow->addWidget(m_openBrief);
            buttonRow->addStretch(1);
            text->addLayout(buttonRow);
        }
        row->addWidget(textColumn, 1);
        stepsColumn->addWidget(stepRow);
    }
    guide->addWidget(stepsBox);
    // The divider is kept in a member so refreshHotKeyLegend() can hide it along with the legend.
    m_legendDivider = new Divider(Tone::primary(0.1), m_idleGuide);
    guide->addWidget(m_legendDivider);

    // The global hot keys, as the shell registers them (Ctrl stands for the Command key): only those that
    // work, as in the HUD's legend. One key a row, so the guide fits the narrowest window.
    m_hotKeyLegend = new QWidget(m_idleGuide);
    m_hotKeyLegend->setObjectName(QStringLiteral("hotKeyLegend"));
    auto* legend = new QGridLayout(m_hotKeyLegend);
    legend->setContentsMargins(0, 0, 0, 0);
    legend->setHorizontalSpacing(8);
    legend->setVerticalSpacing(6);
    // Each entry ties one AppState::HotKey flag to the text of its key cap and its label.
    const struct {
        AppState::HotKey key;
        QString cap;
        QString label;
    } keys[] = {
        {AppState::HotKey::ToggleHUD, ShortcutKeys::text(ShortcutKeys::toggleHUD()), QStringLiteral("show / hide HUD")},
        {AppState::HotKey::Ask, ShortcutKeys::text(ShortcutKeys::askAnything()), QStringLiteral("ask anything")},
        {AppState::HotKey::Rebuild, ShortcutKeys::text(ShortcutKeys::reapplyStealth()),
         QStringLiteral("re-apply stealth")},
    };
    int row = 0;
    for (const auto& item : keys) {
        auto* cap = new KeyCap(item.cap, KeyCap::Style::Window, m_hotKeyLegend);
        auto* label = new PlainLabel(item.label, Fonts::make(11), Tone::secondary(), m_hotKeyLegend);
        legend->addWidget(cap, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        legend->addWidget(label, row, 1, Qt::AlignVCenter);
        // The key and both of its widgets are kept together, so refreshHotKeyLegend() can show or
        // hide a whole row.
        m_legendKeys.append({item.key, {cap, label}});
        ++row;
    }
    // The empty third column takes all spare width, keeping the caps and labels to the left.
    legend->setColumnStretch(2, 1);
    guide->addWidget(m_hotKeyLegend);
    m_stack->addWidget(m_idleGuide);
}

void SessionTab::refreshHotKeyLegend()
{
    // A key the shell could not register (no X11, or another program holds it) does nothing: not named.
    const AppState::HotKeys registered = m_state.registeredHotKeys();
    // For example, if only Ask is registered, the "ask anything" row alone stays visible and `any`
    // is true, so the legend and its divider show; with no key registered, both are hidden.
    bool any = false;
    for (const auto& [key, widgets] : std::as_const(m_legendKeys)) {
        const bool works = registered.testFlag(key);
        any = any || works;
        for (QWidget* widget : widgets)
            widget->setVisible(works);
    }
    m_hotKeyLegend->setVisible(any);
    m_legendDivider->setVisible(any);
}

void SessionTab::buildTranscriptCard()
{
    m_transcriptCard = new Card(0, std::nullopt, this);
    m_transcriptCard->setObjectName(QStringLiteral("transcriptCard"));
    QVBoxLayout* card = m_transcriptCard->contentLayout();
    card->setSpacing(0);

    // The caption and the count lead; the buttons trail, and go under the caption in a narrow window.
    auto* header = new QWidget(m_transcriptCard);
    header->setObjectName(QStringLiteral("transcriptHeader"));
    auto* split = new SplitRowLayout(header);
    split->setContentsMargins(14, 10, 14, 10);
    split->setSpacing(8);
    auto* titles = new QWidget(header);
    auto* titleRow = new QHBoxLayout(titles);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    m_caption = new SectionLabel(QStringLiteral("Transcript"), {}, titles);
    titleRow->addWidget(m_caption, 0, Qt::AlignVCenter);
    // The count starts empty; refresh() fills it in and shows it only when the transcript has
    // lines.
    m_count = new PlainLabel({}, Fonts::make(10.5, Fonts::Medium, FontDesign::Monospaced), Tone::secondary(), titles);
    titleRow->addWidget(m_count, 0, Qt::AlignVCenter);
    auto* buttons = new QWidget(header);
    buttons->setObjectName(QStringLiteral("transcriptButtons"));
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    split->setParts(titles, buttons);

    m_cueNow = new ChipButton(QStringLiteral("wand.and.sparkles"), QStringLiteral("Cue now"),
                              {}, ChipButton::Style::Window, buttons);
    m_cueNow->setToolTip(QStringLiteral("Force a suggestion from what's been said so far"));
    connect(m_cueNow, &QAbstractButton::clicked, this, [this] { m_state.cueNow(); });
    m_copy = new ChipButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"),
                            {}, ChipButton::Style::Window, buttons);
    connect(m_copy, &QAbstractButton::clicked, this, &SessionTab::copyTranscript);
    m_hud = new ChipButton(QStringLiteral("rectangle.slash"), QStringLiteral("Hide HUD"),
                           {}, ChipButton::Style::Window, buttons);
    // The tooltip shows the toggle shortcut, so the button also teaches the key.
    m_hud->setToolTip(ShortcutKeys::text(ShortcutKeys::toggleHUD()));
    // The button only flips the state; refresh() renames it when hudVisibleChanged arrives.
    connect(m_hud, &QAbstractButton::clicked, this, [this] { m_state.setHudVisible(!m_state.hudVisible()); });
    m_clear = new ChipButton(QStringLiteral("trash"), QStringLiteral("Clear"), {}, ChipButton::Style::Window, buttons);
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_state.clearSession(); });
    for (ChipButton* button : {m_cueNow, m_copy, m_hud, m_clear})
        row->addWidget(button, 0, Qt::AlignVCenter);
    card->addWidget(header);
    // The divider's opacity is 0.06, 60% of the 0.1 the idle guide's divider uses.
    card->addWidget(new Divider(Tone::primary(0.1 * 0.6), m_transcriptCard));

    m_list = new TranscriptList(*m_state.transcript(), kTranscriptWindowRows, m_transcriptCard);
    // The list paints the card's own colour under its rows (the card's fill over the page), so a new line
    // repaints the list alone; it stops above the card's rounded bottom corners, which stay the card's.
    QPointer<Card> transcriptCard(m_transcriptCard);
    m_list->setBackground(
        [transcriptCard]() -> QColor {
            // Once the card is gone, the list paints nothing under its rows.
            if (!transcriptCard)
                return Qt::transparent;
            const QColor fill = transcriptCard->fillColor();
            // The page is the parent's Window colour, or the card's own when it has no parent.
            const QColor page = transcriptCard->parentWidget() ? transcriptCard->parentWidget()->palette().color(QPalette::Window)
                                                     : transcriptCard->palette().color(QPalette::Window);
            // The fill is blended over the page by its alpha, giving an opaque colour. For
            // example, a white fill at alpha 0.05 over a page of 0.1 gives 1×0.05 + 0.1×0.95 =
            // 0.145 in each channel.
            const double a = fill.alphaF();
            return QColor::fromRgbF(float(fill.redF() * a + page.redF() * (1 - a)),
                                    float(fill.greenF() * a + page.greenF() * (1 - a)),
                                    float(fill.blueF() * a + page.blueF() * (1 - a)));
        },
        kCardCornerRadiusPx);
    // The list stays between 260 and 460 pixels tall, whatever its number of lines.
    m_list->setMinimumHeight(260);
    m_list->setMaximumHeight(460);
    m_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    card->addWidget(m_list);
    m_stack->addWidget(m_transcriptCard);
}

void SessionTab::rebuildSummaryCard()
{
    // The old card is hidden first so it leaves the layout at once, and deleteLater() defers its
    // deletion to the event loop; the pointer is cleared so a missing summary leaves no stale card
    // behind.
    if (m_summaryCard) {
        m_summaryCard->hide();
        m_summaryCard->deleteLater();
        m_summaryCard = nullptr;
    }
    const std::optional<SessionSummary>& summary = m_state.session()->lastSummary();
    // With no summary there is no card, and m_summaryCard stays null.
    if (!summary)
        return;
    m_summaryCard = new SessionSummaryCard(*summary, this);
    // The card goes at the idle guide's index, which puts it after the banners and before the
    // guide and the transcript card.
    m_stack->insertWidget(m_stack->indexOf(m_idleGuide), m_summaryCard);
}

void SessionTab::refresh()
{
    const SessionController& session = *m_state.session();
    const bool running = session.isRunning();
    const bool finalizing = session.isFinalizing();
    const bool hasLines = !m_state.transcript()->isEmpty();
    const bool hasSummary = session.lastSummary().has_value();
    const std::optional<QString> error = session.lastErrorText();

    // Banners.
    m_permissionBanner->setVisible(!m_permissions.systemAudioAllowed());
    // The microphone warning shows only while running, once the microphone is neither active nor
    // pending, and only when there is no error, so an error banner takes its place.
    m_microphoneBanner->setVisible(running && !session.micActive() && !session.micPending() && !error);
    m_errorBanner->setVisible(error.has_value());
    m_errorBanner->setMessage(error.value_or(QString()));
    m_finalizingBanner->setVisible(finalizing);
    // While the summary is being generated, the title names the language from the settings;
    // otherwise the generic wrap-up title shows.
    m_finalizingBanner->setTitle(session.isGeneratingSummary()
                                     ? QStringLiteral("Writing your debrief in ") +
                                           m_state.settings()->summaryLanguage() + QStringLiteral("…")
                                     : QStringLiteral("Wrapping up the session…"));
    const std::optional<QString>& saved = session.lastSavedSession();
    // The saved banner waits until finalizing is over and shows only the file name, so a path such
    // as a/b/session.json shows as session.json.
    m_savedBanner->setVisible(!finalizing && saved.has_value());
    m_savedBanner->setMessage(saved ? QFileInfo(*saved).fileName() : QString());
    m_openPDF->setVisible(session.lastSavedPDF().has_value());

    // One of the two cards.
    const bool idle = !hasLines && !running && !hasSummary;
    m_idleGuide->setVisible(idle);
    m_transcriptCard->setVisible(!idle);

    // The transcript card.
    // Each line refreshes the card: only what changed is set, as every setter relays out and repaints.
    const auto setLook = [](ChipButton* button, const QString& icon, const QString& label) {
        if (button->iconName() != icon)
            button->setIcon(icon);
        if (button->label() != label)
            button->setLabel(label);
    };
    // The caption's dot is green while running and an invalid QColor otherwise, and it is set only
    // when it changes.
    const QColor dot = running ? Theme::systemGreen() : QColor();
    if (m_caption->dot() != dot)
        m_caption->setDot(dot);
    m_count->setVisible(hasLines);
    m_count->setText(QString::number(m_state.transcript()->count()));
    m_cueNow->setEnabled(running);
    m_copy->setEnabled(hasLines);
    setLook(m_copy, m_copiedTranscript ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
            m_copiedTranscript ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    const bool hudVisible = m_state.hudVisible();
    setLook(m_hud, hudVisible ? QStringLiteral("rectangle.slash") : QStringLiteral("rectangle"),
            hudVisible ? QStringLiteral("Hide HUD") : QStringLiteral("Show HUD"));
    // Clear stays disabled while finalizing, and otherwise needs lines, suggestions or a summary
    // to clear.
    m_clear->setEnabled(!finalizing && (hasLines || !m_state.suggestions()->isEmpty() || hasSummary));
    m_list->setRunning(running);
}

void SessionTab::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The null check covers a palette change that arrives before buildBanners() has created the
    // button.
    if (event->type() == QEvent::PaletteChange && m_openPDF)
        m_openPDF->setTint(Theme::readableGreen(DarkPalette::isDark(palette())));
}

void SessionTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Capture access can change behind the program's back: ask again whenever the tab comes up.
    refresh();
}

QString SessionTab::transcriptText(const AppState& state)
{
    QStringList lines;
    // Each line gets "Me: " or "Them: " and lines are joined by newlines with none trailing, so
    // two lines give "Me: Hi" and "Them: Hello" on two rows, and an empty transcript gives an
    // empty string.
    for (const Utterance& utterance : state.transcript()->items())
        lines.append((utterance.speaker == Speaker::Me ? QStringLiteral("Me: ") : QStringLiteral("Them: ")) +
                     utterance.text);
    return lines.join(QLatin1Char('\n'));
}

void SessionTab::copyTranscript()
{
    m_state.desktop().copyText(transcriptText(m_state));
    setCopied(true);
    // Each press starts its own confirmation; none is cancelled, so the first one to end clears the flag.
    QTimer::singleShot(kCopiedConfirmationMs, this, [this] { setCopied(false); });
}

void SessionTab::setCopied(bool copied)
{
    m_copiedTranscript = copied;
    // The flag only changes how the Copy button looks, so refresh() runs right away to show
    // "Copied" or "Copy".
    refresh();
}

} // namespace ostrevane
