#include "hud/HUDView.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "core/SessionController.h"
#include "hud/AskBar.h"
#include "hud/AudioMeters.h"
#include "hud/CapsuleLabel.h"
#include "hud/CueList.h"
#include "hud/DebriefCard.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDStartStopButton.h"
#include "hud/IdleState.h"
#include "hud/LiveCaptionLine.h"
#include "hud/SymbolButton.h"
#include "ui/AutoHeightScroll.h"
#include "ui/Bindings.h"
#include "ui/BrandMark.h"
#include "ui/ContentHeightReporter.h"
#include "ui/DarkPalette.h"
#include "ui/ElidedLabel.h"
#include "ui/FileNotOpenedNotice.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/ToolTips.h"
#include "ui/WrapAnywhereLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrevane {

namespace {
constexpr int kCueListMaxHeight = 460;
constexpr int kToastLinePx = 16;
} // namespace

HUDView::HUDView(AppState& state, std::function<void(int heightPx)> onHeightChange, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    DarkPalette::apply(this);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_card = new RoundedPanel(16, Theme::hudPanelBackground(), Theme::hudHairline(), this);
    outer->addWidget(m_card);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(makeHeader());

    m_debrief = new DebriefCard(*state.session(), m_card);
    connect(m_debrief, &DebriefCard::openPDFRequested, this, [this] {
        const QPointer<HUDView> self(this);
        m_state.openLastPDF([self](const QString& path) {
            if (self)
                FileNotOpenedNotice::show(self, path, self->m_state.desktop());
        });
    });
    column->addWidget(m_debrief);

    m_idle = new IdleState(*state.session(), *state.settings(), m_card);
    column->addWidget(m_idle);
    m_scroll = new AutoHeightScroll(kCueListMaxHeight, m_card);
    m_cueList = new CueList(*state.suggestions(), *state.cues(), *state.session(), state.clock());
    m_scroll->setContent(m_cueList);
    column->addWidget(m_scroll);

    column->addWidget(makeToastRow());
    m_caption = new LiveCaptionLine(*state.live(), m_card);
    column->addWidget(m_caption);
    m_questionError = new PlainLabel(QString(), Fonts::make(11), Theme::red(), m_card, {.wrap = true});
    m_questionError->hide();
    column->addWidget(m_questionError);
    m_askBar = new AskBar(m_card);
    column->addWidget(m_askBar);
    connect(m_askBar, &AskBar::submitRequested, this, &HUDView::submitQuestion);

    m_reporter = new ContentHeightReporter(m_card, [onHeightChange = std::move(onHeightChange)](int height) {
        if (height > 0 && onHeightChange)
            onHeightChange(height);
    }, this);

    // Every change is read back on a later turn of the event loop, once however many arrived together.
    const auto watch = [this](auto* source, auto signal) {
        connect(source, signal, this, &HUDView::scheduleRefresh, Qt::QueuedConnection);
    };
    SessionController* session = state.session();
    watch(session, &SessionController::isRunningChanged);
    watch(session, &SessionController::isFinalizingChanged);
    watch(session, &SessionController::lastSavedPDFChanged);
    watch(session, &SessionController::canStartChanged);
    watch(session, &SessionController::startHoldChanged);
    watch(session, &SessionController::lastErrorChanged);
    watch(session, &SessionController::micActiveChanged);
    watch(session, &SessionController::micPendingChanged);
    watch(session, &SessionController::systemAudioActiveChanged);
    watch(state.settings(), &AppSettings::suggestionPaceChanged);
    watch(&state, &AppState::registeredHotKeysChanged);
    CueBoard* cues = state.cues();
    watch(cues, &CueBoard::isAskingChanged);
    watch(cues, &CueBoard::hudToastChanged);
    watch(cues, &CueBoard::canAskChanged);
    watch(cues, &CueBoard::rewordingIDsChanged);
    CueListModel* suggestions = state.suggestions();
    watch(suggestions, &QAbstractItemModel::rowsInserted);
    watch(suggestions, &QAbstractItemModel::rowsRemoved);
    watch(suggestions, &QAbstractItemModel::rowsMoved);
    watch(suggestions, &QAbstractItemModel::dataChanged);
    watch(suggestions, &QAbstractItemModel::modelReset);
    Bindings::subscribe(session, m_elapsed, &SessionController::sessionElapsedLabelChanged,
                        &SessionController::sessionElapsedLabel,
                        [pill = m_elapsed](const QString& label) { pill->setText(label); });
    // Ages ("just now", "12s ago") are read again on every tick of the ages, in place, also after Stop.
    connect(session, &SessionController::agesTick, m_cueList, &CueList::refreshAges);
    // While the rows move down the list grows with them, and once they have settled it may be shorter: the list
    // and the card are measured at once, so that the panel and what stands below the list follow the rows in the
    // same turn, before anything is drawn.
    const auto measureList = [this] {
        if (m_scroll->isVisibleTo(this))
            m_scroll->remeasure();
        m_reporter->measure();
    };
    connect(m_cueList, &CueList::motionGrew, this, measureList);
    connect(m_cueList, &CueList::motionSettled, this, measureList);
    connect(cues, &CueBoard::questionErrorChanged, this, &HUDView::showQuestionError, Qt::QueuedConnection);
    connect(cues, &CueBoard::askFocusRequested, this, &HUDView::focusAskField, Qt::QueuedConnection);

    refresh();
}

HUDView::~HUDView() = default;

QWidget* HUDView::makeHeader()
{
    auto* header = new QWidget(m_card);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new BrandMark(18, header), 0, Qt::AlignVCenter);
    // The name is never cut or squeezed: the header at its natural size is the least the panel can be made.
    m_name = new ElidedLabel(Fonts::make(12.5, Fonts::Semibold), Qt::white, Qt::ElideRight, header);
    m_name->setText(QStringLiteral("Ostrevane"));
    m_name->setMinimumWidth(m_name->sizeHint().width());
    m_name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_name, 0, Qt::AlignVCenter);

    m_elapsed = new CapsuleLabel(Fonts::make(10.5, Fonts::Semibold, FontDesign::Monospaced), Theme::mint(),
                                 Theme::greenWash(), Theme::green(), header);
    m_elapsed->setText(m_state.session()->sessionElapsedLabel());
    row->addWidget(m_elapsed, 0, Qt::AlignVCenter);
    m_meters = new AudioMeters(*m_state.live(), header);
    row->addWidget(m_meters, 0, Qt::AlignVCenter);
    QFont badgeFont = Fonts::make(9.5, Fonts::Bold, FontDesign::Monospaced);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_badge = new CapsuleLabel(badgeFont, Theme::sky(), Theme::withOpacity(Theme::sky(), 0.14), {}, header);
    m_badge->setText(QStringLiteral("SAVING"));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);

    row->addSpacing(4);
    row->addStretch(1);
    m_wand = new SymbolButton(QStringLiteral("wand.and.sparkles"), 11, Theme::white(0.9), 6, Theme::white(0.1), header);
    m_wand->setToolTip(QStringLiteral("Suggest something now"));
    connect(m_wand, &QAbstractButton::clicked, this, [this] { m_state.cueNow(); });
    row->addWidget(m_wand, 0, Qt::AlignVCenter);
    m_startStop = new HUDStartStopButton(header);
    connect(m_startStop, &QAbstractButton::clicked, this, &HUDView::onStartStop);
    row->addWidget(m_startStop, 0, Qt::AlignVCenter);
    return header;
}

QWidget* HUDView::makeToastRow()
{
    m_toast = new QWidget(m_card);
    // One line of notice is 16 tall; a longer notice wraps inside the card's width and the row grows with it,
    // rather than asking the panel to widen for it.
    m_toast->setMinimumHeight(kToastLinePx);
    auto* row = new QHBoxLayout(m_toast);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    m_toastSymbol =
        new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 10 * Theme::kSymbolScale, Theme::mint(), m_toast);
    // Centred on the first line, however many lines the text takes.
    m_toastSymbol->setFixedHeight(kToastLinePx);
    row->addWidget(m_toastSymbol, 0, Qt::AlignTop);
    m_toastText = new WrapAnywhereLabel(QString(), m_toast);
    m_toastText->setFont(Fonts::make(11, Fonts::Medium));
    m_toastText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_toastText->setMinimumHeight(kToastLinePx);
    setToastColor(Theme::mint());
    row->addWidget(m_toastText, 1);
    return m_toast;
}

void HUDView::setToastColor(const QColor& color)
{
    QPalette palette = m_toastText->palette();
    palette.setColor(QPalette::WindowText, color);
    m_toastText->setPalette(palette);
    m_toastText->update();
}

void HUDView::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void HUDView::refresh()
{
    m_refreshPending = false;
    const SessionController& session = *m_state.session();
    const CueBoard& cues = *m_state.cues();
    const bool running = session.isRunning();
    const bool finalizing = session.isFinalizing();

    m_elapsed->setVisible(running);
    m_meters->setVisible(running);
    m_meters->setCapture(session.micActive(), session.micPending(), session.systemAudioActive());
    m_badge->setVisible(!running && finalizing);
    m_wand->setVisible(running);
    m_startStop->setRunning(running);
    const bool startEnabled = running || session.canStart();
    m_startStop->setEnabled(startEnabled);
    // A dimmed Start says what holds it, in the session controller's words.
    m_startStop->setToolTip(running       ? QStringLiteral("Stop session")
                                : startEnabled ? QStringLiteral("Start session")
                                               : ToolTips::wrapped(session.startHold().hudReason()));

    m_debrief->sync();
    const bool showsDebriefCard = DebriefCard::stateOf(session) != DebriefCard::State::Hidden;
    const bool nothingListed = m_state.suggestions()->isEmpty() && !cues.isAsking();
    m_idle->setVisible(nothingListed && !showsDebriefCard);
    const AppState::HotKeys hotKeys = m_state.registeredHotKeys();
    m_idle->setLegendKeys(hotKeys.testFlag(AppState::HotKey::ToggleHUD), hotKeys.testFlag(AppState::HotKey::Ask));
    if (m_idle->isVisibleTo(this))
        m_idle->sync();
    m_cueList->sync();
    m_scroll->setVisible(!nothingListed);

    const std::optional<QString>& toast = cues.hudToast();
    m_toast->setVisible(toast.has_value());
    if (toast) {
        m_toastText->setText(*toast);
        // A check mark in mint says something was done; a notice that only informs (the wand found nothing
        // to suggest) must not read as a success.
        const bool notice = cues.hudToastIsNotice();
        const QColor color = notice ? Theme::white(0.7) : Theme::mint();
        m_toastSymbol->setSymbol(notice ? QStringLiteral("info.circle") : QStringLiteral("checkmark.circle.fill"));
        m_toastSymbol->setColor(color);
        setToastColor(color);
    }
    m_caption->setVisible(!toast && running);

    const bool canAsk = cues.canAsk();
    m_askBar->setVisible(canAsk);
    // The list's height and the card's are measured now, not on later turns of the event loop: the panel
    // then takes its new height before anything is painted, and paints once.
    if (m_scroll->isVisibleTo(this))
        m_scroll->remeasure();
    m_askBar->setAsking(cues.isAsking());
    m_askBar->setHotKeyHintShown(hotKeys.testFlag(AppState::HotKey::Ask));
    if (!cues.isAsking())
        m_pendingQuestion.reset();
    if (!canAsk)
        m_questionError->hide();
    m_reporter->measure();
}

void HUDView::onStartStop()
{
    // Decided at the click (the header may not have caught up with the state yet), behind the guard
    // against a double click.
    m_state.toggleSession();
}

void HUDView::submitQuestion()
{
    const QString typed = m_askBar->field()->text();
    const QString question = typed.trimmed();
    if (question.isEmpty())
        return;
    m_state.askQuestion(question);
    // Only a question being answered empties the field; one that was refused stays for another try.
    if (!m_state.cues()->isAsking())
        return;
    m_pendingQuestion = typed;
    m_questionError->hide();
    m_askBar->field()->clear();
    m_askBar->setAsking(true);
}

void HUDView::showQuestionError()
{
    const std::optional<Error>& error = m_state.cues()->questionError();
    if (!error) {
        m_questionError->hide();
        return;
    }
    m_questionError->setText(error->description);
    m_questionError->setVisible(m_state.cues()->canAsk());
    // The question that failed comes back into the field, unless something new was typed meanwhile.
    if (m_pendingQuestion && m_askBar->field()->text().isEmpty())
        m_askBar->field()->setText(*m_pendingQuestion);
    m_pendingQuestion.reset();
}

void HUDView::focusAskField()
{
    refresh();
    if (!m_askBar->isVisibleTo(this))
        return;
    if (auto* panel = qobject_cast<FloatingHUDPanel*>(window()))
        panel->makeKeyAndOrderFront();
    else
        window()->activateWindow();
    m_askBar->field()->setFocus(Qt::ShortcutFocusReason);
}

} // namespace ostrevane
