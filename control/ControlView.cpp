/*
 * Builds the control window: a header with brand, state badge, status line, start/stop and stealth
 * controls, then a tab bar, a settings-problem banner and a scrolling, width-capped column that
 * holds one page at a time. Each tab switch goes through goTo and showPage, which delete the old
 * page later and have makePage build a fresh one. Signals from the session controller, settings,
 * on-device model and brief run refresh methods that redraw from the current state, not from the
 * signal's value; refreshSessionState also runs the chip, brief-chip and status refreshes. The
 * constructor calls refreshSessionState, refreshStealth and showPage once, so the first view
 * matches the state before any signal arrives.
 */
#include "control/ControlView.h"
#include "control/AdvancedSettings.h"
#include "control/BriefTab.h"
#include "control/HistoryTab.h"
#include "control/SessionTab.h"
#include "control/SettingsTab.h"
#include "control/PrepRecorderSheet.h"

#include "control/BriefChip.h"
#include "control/LiveSourceChips.h"
#include "control/ReapplyStealthButton.h"
#include "control/StartStopButton.h"
#include "control/StateBadge.h"
#include "control/StatusLine.h"
#include "control/TabBarButton.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "ui/BrandMark.h"
#include "ui/DarkPalette.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/LineClampLabel.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsProblemBanner.h"
#include "ui/ShortcutKeys.h"
#include "ui/ToolTips.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// The widest the page column grows; the banner gets 40 less, matching the column's 20-pixel side
// margins, so both edges line up.
constexpr int kColumnMaxWidthPx = 860;

// Both start and stop help texts are built on each call from ShortcutKeys rather than stored.
QString startHelp()
{
    return QStringLiteral("Start listening (%1)").arg(ShortcutKeys::text(ShortcutKeys::startStop()));
}

QString stopHelp()
{
    return QStringLiteral("Stop the session and write the debrief (%1)").arg(ShortcutKeys::text(ShortcutKeys::startStop()));
}

// Linux cannot keep a window out of screen captures: the help says what the setting does here instead.
const QString kStealthHelp = QStringLiteral(
    "When ON, the HUD panels drop their shadow and the control window leaves the taskbar (the panels never "
    "have a taskbar entry). Screen capture cannot be blocked on Linux: anyone you share your screen with can "
    "still see the panels.");

QString reapplyHelp()
{
    return QStringLiteral("Re-apply Stealth (%1) \u2014 rebuilds the HUD panels. Use if a HUD vanished after "
                          "sleep/wake.")
        .arg(ShortcutKeys::text(ShortcutKeys::reapplyStealth()));
}

// The header's background: a green-to-sky wash while a session runs, a faint primary wash otherwise.
class HeaderBackground : public QWidget {
public:
    using QWidget::QWidget;

    // Repaints only on a real change, since refreshSessionState calls this on every session
    // signal, including each elapsed-label change.
    void setRunning(bool running)
    {
        if (running == m_running)
            return;
        m_running = running;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF bounds(rect());
        // The wash runs diagonally from the header's top-left corner to its bottom-right.
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
        if (m_running) {
            gradient.setColorAt(0, Theme::withOpacity(Theme::green(), 0.10));
            gradient.setColorAt(1, Theme::withOpacity(Theme::sky(), 0.05));
        } else {
            // The idle wash takes the palette's primary colour, so it follows the widget's
            // palette, and fades to transparent.
            gradient.setColorAt(0, Theme::withOpacity(DarkPalette::primary(palette()), 0.035));
            gradient.setColorAt(1, Qt::transparent);
        }
        painter.fillRect(bounds, gradient);
    }

private:
    bool m_running = false;
};

// The page column: as wide as the window allows, up to 860, centred by the layout that holds it.
class PageColumn : public QWidget {
public:
    using QWidget::QWidget;

    // Asks for the full 860 width; with the Expanding policy and the maximum width, the column
    // takes what the viewport offers up to that cap, while the height hint is left to the layout.
    QSize sizeHint() const override { return {kColumnMaxWidthPx, QWidget::sizeHint().height()}; }
};

} // namespace

ControlView::ControlView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    // The window colour is filled here, while the page host and the scroll viewport are left
    // unfilled, so this background shows through them.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // Kept so onDebugMenuVisibleChanged can tell a change from hidden to visible apart from a
    // repeat of the same value.
    m_debugMenuVisible = state.settings()->debugMenuVisible();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader());
    stack->addWidget(buildTabBar());
    // A hairline under the tab bar, at 60 % of the separator colour.
    stack->addWidget(new Divider(Tone::primary(0.15 * 0.6), this));
    // Outside the pages, so that it stays whatever tab is shown, and apart from the session's error banner,
    // which a new session or Clear empties while the settings are still not saved.
    auto* bannerRow = new QWidget(this);
    bannerRow->setObjectName(QStringLiteral("settingsBannerRow"));
    auto* bannerLayout = new QHBoxLayout(bannerRow);
    bannerLayout->setContentsMargins(20, 14, 20, 0);
    auto* settingsBanner = new SettingsProblemBanner(bannerRow);
    m_settingsBanner = settingsBanner;
    m_settingsBanner->setMaximumWidth(kColumnMaxWidthPx - 40);
    // In line with the page column: as wide as it, centred.
    bannerLayout->addStretch(0);
    bannerLayout->addWidget(m_settingsBanner, 1);
    bannerLayout->addStretch(0);
    // The lambda holds raw pointers; connecting with bannerRow as the context ends the connection
    // when the row is destroyed.
    const AppSettings* savedSettings = state.settings();
    auto followSettings = [settingsBanner, bannerRow, savedSettings] {
        settingsBanner->showProblem(savedSettings->fileProblem());
        // The row follows the banner's visibility after showProblem, so its 14-pixel top margin
        // leaves no gap when there is no problem.
        bannerRow->setVisible(!settingsBanner->isHidden());
    };
    connect(savedSettings, &AppSettings::fileProblemChanged, bannerRow, followSettings);
    // Run once so a problem present at startup shows before any signal comes.
    followSettings();
    stack->addWidget(bannerRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pageScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Resizable, so the host takes the viewport's width and the stretches can centre the column;
    // with horizontal scrolling off, a viewport narrower than 860 narrows the column instead.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget;
    host->setAutoFillBackground(false);
    auto* hostLayout = new QHBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    m_column = new PageColumn(host);
    m_column->setObjectName(QStringLiteral("pageColumn"));
    m_column->setMaximumWidth(kColumnMaxWidthPx);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(20, 20, 20, 20);
    m_columnLayout->setSpacing(0);
    // This trailing stretch keeps a short page at the top; showPage inserts each page at index 0,
    // ahead of it.
    m_columnLayout->addStretch(1);
    // Centred between two stretches, not by an alignment: an aligned item is measured for the page's height
    // at the whole viewport's width, so that past 860 a wrapped text got the height of fewer lines than the
    // capped column gives it.
    hostLayout->addStretch(1);
    hostLayout->addWidget(m_column, 0);
    hostLayout->addStretch(1);
    m_scroll->setWidget(host);
    m_scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(m_scroll, 1);

    SessionController* session = state.session();
    AppSettings* settings = state.settings();
    // Every change that can alter the badge, the button's look, enabled state or tooltip runs the
    // whole session refresh.
    for (auto signal : {&SessionController::isRunningChanged, &SessionController::isFinalizingChanged,
                        &SessionController::canStartChanged, &SessionController::startHoldChanged,
                        &SessionController::sessionElapsedLabelChanged})
        connect(session, signal, this, &ControlView::refreshSessionState);
    connect(session, &SessionController::statusChanged, this, &ControlView::refreshStatusLine);
    // Only the capture chips depend on these three signals.
    for (auto signal : {&SessionController::micActiveChanged, &SessionController::micPendingChanged,
                        &SessionController::systemAudioActiveChanged})
        connect(session, signal, this, &ControlView::refreshCaptureChips);
    // These settings changes redraw the status line as well as session status changes.
    for (auto signal : {&AppSettings::transcriptionModeChanged, &AppSettings::suggestionModelIDChanged,
                        &AppSettings::meetingLanguageChanged})
        connect(settings, signal, this, &ControlView::refreshStatusLine);
    // canStart follows the engine and the model too; its own signal may come later than these.
    connect(settings, &AppSettings::transcriptionModeChanged, this, &ControlView::refreshSessionState);
    connect(state.onDeviceModel(), &OnDeviceModel::modelStatusChanged, this, &ControlView::refreshSessionState);
    connect(settings, &AppSettings::stealthModeChanged, this, &ControlView::refreshStealth);
    connect(settings, &AppSettings::debugMenuVisibleChanged, this, &ControlView::onDebugMenuVisibleChanged);
    connect(state.brief(), &MeetingBrief::meetingBriefChanged, this, &ControlView::refreshBriefChip);

    // Initial sync: the session refresh also builds the chips, brief chip and status line, and
    // showPage builds the first page for m_tab.
    refreshSessionState();
    refreshStealth();
    showPage();
}

ControlView::~ControlView() = default;

// Lays out two rows inside a HeaderBackground and keeps a pointer to each control the refresh
// methods update; m_secondRow is kept so refreshCaptureChips can add and remove the chips at its
// front.
QWidget* ControlView::buildHeader()
{
    auto* header = new HeaderBackground(this);
    m_header = header;
    header->setObjectName(QStringLiteral("header"));
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(20, 18, 20, 14);
    rows->setSpacing(14);

    // First row: brand, name with badge over the status line, start/stop.
    auto* first = new QHBoxLayout;
    first->setSpacing(12);
    first->addWidget(new BrandMark(38, header), 0, Qt::AlignVCenter);
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameRow->addWidget(
        new PlainLabel(QStringLiteral("Ostrevane"), Fonts::make(21, Fonts::Bold, FontDesign::Rounded), {}, header), 0,
        Qt::AlignVCenter);
    m_badge = new StateBadge(header);
    m_badge->setObjectName(QStringLiteral("stateBadge"));
    nameRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    titleColumn->addLayout(nameRow);
    // At most two whole lines, as tall as the text needs; a longer text ends in an ellipsis and shows
    // whole on hover.
    m_statusLabel = new LineClampLabel({}, 2, header);
    m_statusLabel->setObjectName(QStringLiteral("statusLine"));
    m_statusLabel->setFont(Fonts::make(12));
    m_statusLabel->setTone(Tone::secondary());
    titleColumn->addWidget(m_statusLabel);
    first->addLayout(titleColumn, 1);
    first->addSpacing(12);
    m_startStop = new StartStopButton(header);
    m_startStop->setObjectName(QStringLiteral("startStopButton"));
    // The shortcut belongs to the button, so when refreshSessionState disables the button the key
    // stops working too.
    m_startStop->setShortcut(ShortcutKeys::startStop());
    connect(m_startStop, &QAbstractButton::clicked, this, &ControlView::toggleSession);
    first->addWidget(m_startStop, 0, Qt::AlignVCenter);
    rows->addLayout(first);

    // Second row: capture chips while running, the brief chip, then the stealth controls at the end.
    m_secondRow = new QHBoxLayout;
    m_secondRow->setSpacing(7);
    m_briefChip = new BriefChip(header);
    m_briefChip->setObjectName(QStringLiteral("briefChip"));
    // The brief chip opens the Brief tab through the same goTo path as the tab bar.
    connect(m_briefChip, &QAbstractButton::clicked, this, [this] { goTo(ControlTab::Brief); });
    m_secondRow->addWidget(m_briefChip, 0, Qt::AlignVCenter);
    // The spacing and stretch push the stealth group to the row's right end; chips are later
    // inserted at index 0, before the brief chip.
    m_secondRow->addSpacing(8);
    m_secondRow->addStretch(1);

    auto* stealth = new QHBoxLayout;
    stealth->setSpacing(8);
    auto* toggleGroup = new QWidget(header);
    toggleGroup->setObjectName(QStringLiteral("stealthControl"));
    // The same help is set on the whole group and on the toggle itself, so hovering either shows
    // it.
    toggleGroup->setToolTip(ToolTips::wrapped(kStealthHelp));
    auto* toggleRow = new QHBoxLayout(toggleGroup);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(5);
    m_stealthSymbol = new SymbolLabel(QStringLiteral("eye.fill"), 11 * Theme::kSymbolScale, {}, toggleGroup);
    toggleRow->addWidget(m_stealthSymbol, 0, Qt::AlignVCenter);
    toggleRow->addWidget(new PlainLabel(QStringLiteral("Stealth"), Fonts::make(11, Fonts::Medium), {}, toggleGroup), 0,
                         Qt::AlignVCenter);
    toggleRow->addSpacing(3);
    m_stealthToggle = new ToggleSwitch(toggleGroup);
    m_stealthToggle->setObjectName(QStringLiteral("stealthToggle"));
    m_stealthToggle->setToolTip(ToolTips::wrapped(kStealthHelp));
    // Writes the setting only when it differs; refreshStealth sets the toggle back from the
    // setting, and this guard keeps that echo from writing the same value again.
    connect(m_stealthToggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_state.settings()->stealthMode() != on)
            m_state.settings()->setStealthMode(on);
    });
    toggleRow->addWidget(m_stealthToggle, 0, Qt::AlignVCenter);
    stealth->addWidget(toggleGroup, 0, Qt::AlignVCenter);
    m_reapply = new ReapplyStealthButton(header);
    m_reapply->setObjectName(QStringLiteral("reapplyStealthButton"));
    m_reapply->setToolTip(reapplyHelp());
    m_reapply->setShortcut(ShortcutKeys::reapplyStealth());
    connect(m_reapply, &QAbstractButton::clicked, this, &ControlView::reapplyStealth);
    stealth->addWidget(m_reapply, 0, Qt::AlignVCenter);
    m_secondRow->addLayout(stealth);
    rows->addLayout(m_secondRow);
    return header;
}

// One button per tab in kAllControlTabs order, stored at the same index in m_tabButtons; each
// click goes through goTo.
QWidget* ControlView::buildTabBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("tabBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 10);
    row->setSpacing(2);
    for (std::size_t i = 0; i < kAllControlTabs.size(); ++i) {
        const ControlTab tab = kAllControlTabs[i];
        auto* button = new TabBarButton(tab, bar);
        // Object names such as "tab-brief" come from the tab's raw value.
        button->setObjectName(QStringLiteral("tab-") + rawValue(tab));
        connect(button, &QAbstractButton::clicked, this, [this, tab] { goTo(tab); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_tabButtons[i] = button;
    }
    row->addStretch(1);
    return bar;
}

// A linear search by each button's own tab; nullptr only when no button carries that tab.
TabBarButton* ControlView::tabButton(ControlTab tab) const
{
    for (TabBarButton* button : m_tabButtons) {
        if (button->tab() == tab)
            return button;
    }
    return nullptr;
}

// Ignores the tab already shown, but still builds a page when none exists yet; tabChanged fires
// only when the page is rebuilt.
void ControlView::goTo(ControlTab tab)
{
    if (tab == m_tab && m_page)
        return;
    m_tab = tab;
    showPage();
    emit tabChanged(tab);
}

// Removes the current page, marks the selected tab button, puts a new page at the top of the
// column, then scrolls back to the top.
void ControlView::showPage()
{
    if (m_page) {
        // The old page may be the sender of the switch (a button on it): it goes once its handler returns.
        m_columnLayout->removeWidget(m_page);
        m_page->hide();
        // Hidden and out of the layout at once, so it neither shows nor takes space while it waits
        // to be deleted.
        m_page->deleteLater();
        m_page = nullptr;
    }
    for (TabBarButton* button : m_tabButtons)
        button->setSelected(button->tab() == m_tab);
    // A fresh page each time, so no page state survives a switch.
    QWidget* page = makePage(m_tab);
    // makePage builds the pages without a parent; the column becomes their parent and owner here.
    page->setParent(m_column);
    m_columnLayout->insertWidget(0, page);
    page->show();
    m_page = page;
    // Each new page starts scrolled to its top, whatever the previous page's position was.
    m_scroll->verticalScrollBar()->setValue(0);
}

QWidget* ControlView::makePage(ControlTab tab)
{
    switch (tab) {
    case ControlTab::Session: {
        auto* page = new SessionTab(m_state);
        // Queued: switching tabs destroys the page whose button was clicked.
        connect(page, &SessionTab::showBriefRequested, this, [this] { goTo(ControlTab::Brief); }, Qt::QueuedConnection);
        connect(page, &SessionTab::showHistoryRequested, this, [this] { goTo(ControlTab::History); },
                Qt::QueuedConnection);
        // Forwarded as this view's own quitRequested, also queued, so the session page is not
        // destroyed inside its own emit.
        connect(page, &SessionTab::quitRequested, this, &ControlView::quitRequested, Qt::QueuedConnection);
        page->setObjectName(QStringLiteral("page-") + rawValue(tab));
        return page;
    }
    case ControlTab::Brief: {
        auto* page = new BriefTab(m_state);
        // This view always offers the voice memo on the Brief page it builds.
        page->setVoiceMemoAvailable(true);
        // One sheet per presentation, owned by the window so it outlives a tab switch while it records.
        connect(page, &BriefTab::voiceMemoRequested, this, [this] {
            auto* sheet = new PrepRecorderSheet(m_state, window());
            // The sheet deletes itself once its dialog finishes, whatever the result.
            connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
            sheet->present();
        });
        page->setObjectName(QStringLiteral("page-") + rawValue(tab));
        return page;
    }
    case ControlTab::Settings: {
        auto* page = new SettingsTab(m_state);
        page->setObjectName(QStringLiteral("page-") + rawValue(tab));
        return page;
    }
    case ControlTab::History: {
        auto* page = new HistoryTab(m_state);
        page->setObjectName(QStringLiteral("page-") + rawValue(tab));
        return page;
    }
    }
    return nullptr;
}

// Recomputes the header's whole look from the session controller's current flags; running is
// checked before finalizing, so it wins for the background, badge, button and tooltip.
void ControlView::refreshSessionState()
{
    const SessionController& session = *m_state.session();
    const bool running = session.isRunning();
    const bool finalizing = session.isFinalizing();
    // The green and blue shades for the badge are chosen by whether the palette is dark.
    const bool dark = DarkPalette::isDark(palette());

    static_cast<HeaderBackground*>(m_header)->setRunning(running);
    // LIVE while running, SAVING while finalizing, IDLE otherwise, the idle badge taking the
    // palette's secondary colour.
    if (running)
        m_badge->setState(QStringLiteral("LIVE"), Theme::systemGreen(dark));
    else if (finalizing)
        m_badge->setState(QStringLiteral("SAVING"), Theme::systemBlue(dark));
    else
        m_badge->setState(QStringLiteral("IDLE"), DarkPalette::secondary(palette()));

    // Only the running look passes the elapsed label; the Saving and Start looks pass an empty
    // one.
    if (running)
        m_startStop->setLook(true, QStringLiteral("stop.fill"), QStringLiteral("Stop"), session.sessionElapsedLabel());
    else if (finalizing)
        m_startStop->setLook(false, QStringLiteral("play.fill"), QStringLiteral("Saving\u2026"), QString());
    else
        m_startStop->setLook(false, QStringLiteral("play.fill"), QStringLiteral("Start session"), QString());
    // Disabled, the button and its Ctrl+Return do nothing while something holds the start.
    m_startStop->setEnabled(running || session.canStart());
    // A Start that cannot act says why, in full, where the user reaches for it: what holds it, in the session
    // controller's words.
    if (running)
        m_startStop->setToolTip(stopHelp());
    else if (session.startHold().holds())
        m_startStop->setToolTip(ToolTips::wrapped(startHelp() + QStringLiteral("\n") + session.startHold().reason()));
    else
        m_startStop->setToolTip(startHelp());

    // The Session tab's live dot follows running, whatever tab is shown.
    if (TabBarButton* sessionTab = tabButton(ControlTab::Session))
        sessionTab->setShowsLiveDot(running);

    // The chips and the brief chip also depend on running, so each session refresh redraws them.
    refreshCaptureChips();
    refreshBriefChip();
    refreshStatusLine();
}

void ControlView::refreshStatusLine()
{
    m_statusLabel->setText(statusLine(m_state));
}

// Makes the chip strip on the first refresh of a running session and deletes it once the session
// stops, so each session starts with a new strip.
void ControlView::refreshCaptureChips()
{
    const SessionController& session = *m_state.session();
    if (!session.isRunning()) {
        // Deleting a null pointer does nothing, so repeated idle refreshes leave things as they
        // are.
        delete m_chips;
        m_chips = nullptr;
        return;
    }
    if (!m_chips) {
        // Parented to the header and put at index 0 of the second row, ahead of the brief chip;
        // shown explicitly because it joins a layout that may already be visible.
        m_chips = new LiveSourceChips(*m_state.live(), m_header);
        m_chips->setObjectName(QStringLiteral("sourceChips"));
        m_secondRow->insertWidget(0, m_chips, 0, Qt::AlignVCenter);
        m_chips->show();
    }
    // Runs on every call, including the one that creates the strip, so new chips start with the
    // current capture state.
    m_chips->setCaptureState(session.micActive(), session.micPending(), session.systemAudioActive());
}

// The chip hides only while a session runs with no brief set: a set brief always shows it, and
// when idle it always shows.
void ControlView::refreshBriefChip()
{
    const bool set = m_state.brief()->meetingBrief().has_value();
    m_briefChip->setBriefSet(set);
    m_briefChip->setVisible(set || !m_state.session()->isRunning());
}

// The symbol becomes a crossed-out eye when stealth is on; the toggle is set only when it differs,
// so toggled fires only on a real change.
void ControlView::refreshStealth()
{
    const bool on = m_state.settings()->stealthMode();
    m_stealthSymbol->setSymbol(on ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill"));
    if (m_stealthToggle->isChecked() != on)
        m_stealthToggle->setChecked(on);
}

// Jumps to Settings only when the value goes from hidden to visible against the value last seen;
// turning it off or a repeated signal keeps the current tab.
void ControlView::onDebugMenuVisibleChanged()
{
    const bool visible = m_state.settings()->debugMenuVisible();
    if (visible && !m_debugMenuVisible)
        goTo(ControlTab::Settings);
    m_debugMenuVisible = visible;
}

void ControlView::toggleSession()
{
    m_state.toggleSession();
}

void ControlView::reapplyStealth()
{
    // No view keeps the keyboard focus through the rebuild.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    // The rebuild is left to whoever receives this signal.
    emit reapplyStealthRequested();
}

} // namespace ostrevane
