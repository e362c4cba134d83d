#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSizeF>

namespace ostrevane {

class AppState;
class FloatingHUDPanel;
class HUDView;

// Owns the suggestion HUD's panel and its one HUDView. Made, it builds the panel near the top right of the
// primary screen without showing it; showWindow() restores its remembered frame, fits it to its content,
// shows it and from then on follows AppState's hudVisible and the stealth setting.
class HUDWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr char kFrameAutosaveName[] = "OstrevaneSuggestionHUD";
    // The panel at its fullest in a session: as wide as its fullest header (running, both sources
    // failed, the wand and Stop), and as high as the header, the cue list at its 460-point limit, the live
    // caption, the ask bar and a line of error under it.
    static constexpr QSizeF kLargestContentSize{480, 600};

    // `frames` keeps the panel's frame; null: the state's own settings store.
    explicit HUDWindowController(AppState& state, QSettings* frames = nullptr, QObject* parent = nullptr);
    ~HUDWindowController() override;

    void showWindow();
    // The panel; null once closed.
    FloatingHUDPanel* window() const { return m_panel; }
    HUDView* view() const;
    void close();

private:
    AppState& m_state;
    QPointer<QSettings> m_frames;
    QPointer<FloatingHUDPanel> m_panel;
    QMetaObject::Connection m_visibility;
    QMetaObject::Connection m_stealth;
};

} // namespace ostrevane
