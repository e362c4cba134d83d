#pragma once

#include "core/AppState.h"

#include <QList>
#include <QWidget>

#include <utility>

class QLabel;
class QVBoxLayout;

namespace ostrevane {

class Banner;
class Card;
class CapturePermissions;
class SectionLabel;
class SessionSummaryCard;
class ChipButton;
class TranscriptList;

// The session tab: whether both sides of the call can be heard, the live transcript with its controls, the
// debrief of the last session and, before anything has happened, a short guide. It starts and stops
// nothing itself and keeps no state beyond the copy confirmation: every piece follows AppState in place.
class SessionTab : public QWidget {
    Q_OBJECT
public:
    // The transcript card shows at most this many of the newest lines.
    static constexpr int kTranscriptWindowRows = 300;
    static constexpr int kCopiedConfirmationMs = 1500;

    explicit SessionTab(AppState& state, QWidget* parent = nullptr);
    // With the capture permission layer to ask (the desktop's by default).
    SessionTab(AppState& state, CapturePermissions& permissions, QWidget* parent = nullptr);
    ~SessionTab() override;

    // The parts, for the window that hosts the tab and for its tests.
    Banner* permissionBanner() const { return m_permissionBanner; }
    Banner* microphoneBanner() const { return m_microphoneBanner; }
    Banner* errorBanner() const { return m_errorBanner; }
    Banner* finalizingBanner() const { return m_finalizingBanner; }
    Banner* savedBanner() const { return m_savedBanner; }
    ChipButton* openPDFButton() const { return m_openPDF; }
    ChipButton* allSessionsButton() const { return m_allSessions; }
    SessionSummaryCard* summaryCard() const { return m_summaryCard; }
    Card* idleGuide() const { return m_idleGuide; }
    ChipButton* openBriefButton() const { return m_openBrief; }
    Card* transcriptCard() const { return m_transcriptCard; }
    TranscriptList* transcriptList() const { return m_list; }
    QLabel* lineCountLabel() const { return m_count; }
    SectionLabel* transcriptCaption() const { return m_caption; }
    ChipButton* cueNowButton() const { return m_cueNow; }
    ChipButton* copyButton() const { return m_copy; }
    ChipButton* hudButton() const { return m_hud; }
    ChipButton* clearButton() const { return m_clear; }

    // The idle guide's second step: where a session starts, naming the tray icon only where there is one.
    static QString startStepText(bool trayIconShown);
    QLabel* startStepLabel() const { return m_startStepText; }
    // The idle guide's legend of the global hot keys: only those the shell registered.
    QWidget* hotKeyLegend() const { return m_hotKeyLegend; }

    // The whole transcript as text, oldest first, one "Me: …" or "Them: …" line each.
    static QString transcriptText(const AppState& state);

signals:
    // The idle guide's "Open Brief".
    void showBriefRequested();
    // The saved-session banner's "All sessions".
    void showHistoryRequested();
    // The permission banner's quit button; the application quits through its own handling.
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildBanners();
    void buildIdleGuide();
    void buildTranscriptCard();
    void refresh();
    void refreshStartStep();
    void refreshHotKeyLegend();
    void rebuildSummaryCard();
    void copyTranscript();
    void setCopied(bool copied);

    AppState& m_state;
    CapturePermissions& m_permissions;
    bool m_copiedTranscript = false;

    QVBoxLayout* m_stack;
    Banner* m_permissionBanner = nullptr;
    Banner* m_microphoneBanner = nullptr;
    Banner* m_errorBanner = nullptr;
    Banner* m_finalizingBanner = nullptr;
    Banner* m_savedBanner = nullptr;
    ChipButton* m_openPDF = nullptr;
    ChipButton* m_allSessions = nullptr;
    SessionSummaryCard* m_summaryCard = nullptr; // a child of the tab, replaced with each new debrief
    Card* m_idleGuide = nullptr;
    ChipButton* m_openBrief = nullptr;
    QLabel* m_startStepText = nullptr;
    QWidget* m_legendDivider = nullptr;
    QWidget* m_hotKeyLegend = nullptr;
    QList<std::pair<AppState::HotKey, QList<QWidget*>>> m_legendKeys;
    Card* m_transcriptCard = nullptr;
    SectionLabel* m_caption = nullptr;
    QLabel* m_count = nullptr;
    ChipButton* m_cueNow = nullptr;
    ChipButton* m_copy = nullptr;
    ChipButton* m_hud = nullptr;
    ChipButton* m_clear = nullptr;
    TranscriptList* m_list = nullptr;
};

} // namespace ostrevane
