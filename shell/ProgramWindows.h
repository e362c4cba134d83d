#pragma once

#include "shell/WindowHooks.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QRect>

#include <memory>

class QWidget;

namespace ostrevane {

class AppState;
class Application;
class HUDWindowController;
class TranslationHUDWindowController;

// The program's real windows behind the shell's hooks: the control window and the two HUD panels,
// which it owns and rebuilds as a pair.
class ProgramWindows : public QObject {
    Q_OBJECT
public:
    explicit ProgramWindows(Application& application, QObject* parent = nullptr);
    ~ProgramWindows() override;

    WindowHooks hooks();

    HUDWindowController* suggestionHUD() const { return m_hud.get(); }
    TranslationHUDWindowController* translationHUD() const { return m_translation.get(); }

private:
    QWidget* makeControlWindow();
    void openPanels();
    void rebuildPanels();
    void reassertPanels(bool stealth);
    void focusSuggestionHUD();
    void applyTaskbarPolicy(bool stealth);
    void closePanels();
    void logPanelWindows();
    void watchPanels();
    bool eventFilter(QObject* watched, QEvent* event) override;
    QList<ControlWindowPlacement::Panel> panelFrames() const;

    Application& m_application;
    AppState& m_state;
    std::unique_ptr<HUDWindowController> m_hud;
    std::unique_ptr<TranslationHUDWindowController> m_translation;
    QPointer<QWidget> m_controlWindow;
};

} // namespace ostrevane
