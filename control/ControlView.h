#pragma once

#include "control/ControlTab.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ostrevane {

class AppState;
class Banner;
class BrandMark;
class BriefChip;
class LineClampLabel;
class LiveSourceChips;
class ReapplyStealthButton;
class StartStopButton;
class StateBadge;
class SymbolLabel;
class TabBarButton;
class ToggleSwitch;

// The control window's surface around a session: a header (brand, name and state badge, status line,
// start/stop; capture chips, brief chip and stealth controls), the tab bar and the selected tab's page in a
// scroll view. It starts on the session tab; a page is made when its tab is selected and destroyed when
// another is. Everything else follows AppState as it changes.
class ControlView : public QWidget {
    Q_OBJECT

public:
    // `state` must outlive this view.
    explicit ControlView(AppState& state, QWidget* parent = nullptr);
    ~ControlView() override;

    ControlTab tab() const { return m_tab; }
    // The selected tab's page.
    QWidget* currentPage() const { return m_page; }

    StartStopButton* startStopButton() const { return m_startStop; }
    ReapplyStealthButton* reapplyButton() const { return m_reapply; }
    ToggleSwitch* stealthToggle() const { return m_stealthToggle; }
    BriefChip* briefChip() const { return m_briefChip; }
    StateBadge* badge() const { return m_badge; }
    LineClampLabel* statusLabel() const { return m_statusLabel; }
    // Null while no session runs.
    LiveSourceChips* sourceChips() const { return m_chips; }
    TabBarButton* tabButton(ControlTab tab) const;
    // Under the tab bar on every tab while the settings are not being saved.
    Banner* settingsBanner() const { return m_settingsBanner; }
    // The column the page sits in (at most 860 wide, centred).
    QWidget* pageColumn() const { return m_column; }

public slots:
    // Selects a tab at once; the old page is destroyed.
    void goTo(ControlTab tab);

signals:
    void tabChanged(ControlTab tab);
    // The re-apply button (Ctrl+Shift+R): rebuild the HUD panels. The shell connects it.
    void reapplyStealthRequested();
    // A page asked to quit the program; the shell quits through its own saving path.
    void quitRequested();

private:
    QWidget* makePage(ControlTab tab);
    QWidget* buildHeader();
    QWidget* buildTabBar();
    void showPage();

    void refreshSessionState();
    void refreshStatusLine();
    void refreshBriefChip();
    void refreshCaptureChips();
    void refreshStealth();
    void onDebugMenuVisibleChanged();
    void toggleSession();
    void reapplyStealth();

    AppState& m_state;
    ControlTab m_tab = ControlTab::Session;
    QPointer<QWidget> m_page;
    bool m_debugMenuVisible = false;

    QWidget* m_header = nullptr;
    StateBadge* m_badge = nullptr;
    LineClampLabel* m_statusLabel = nullptr;
    StartStopButton* m_startStop = nullptr;
    QHBoxLayout* m_secondRow = nullptr;
    LiveSourceChips* m_chips = nullptr;
    BriefChip* m_briefChip = nullptr;
    SymbolLabel* m_stealthSymbol = nullptr;
    ToggleSwitch* m_stealthToggle = nullptr;
    ReapplyStealthButton* m_reapply = nullptr;
    std::array<TabBarButton*, kAllControlTabs.size()> m_tabButtons{};
    Banner* m_settingsBanner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
};

} // namespace ostrevane
