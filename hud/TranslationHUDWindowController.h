#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSettings>

#include <optional>

namespace ostrevane {

class AppState;
class FloatingHUDPanel;
class TranslationHUDView;

// Owns the live-translation panel, left of the suggestion HUD's place. The panel is on screen only
// while both the state's translationHUDVisible and the translationEnabled setting hold; whatever
// shows or hides it only sets one of those two, this controller does the rest. Its frame is
// remembered under "OstrevaneTranslationHUD" in `frames`.
class TranslationHUDWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr qreal kContentWidth = 520;
    static constexpr qreal kContentHeight = 300;
    inline static const QString kFrameAutosaveName = QStringLiteral("OstrevaneTranslationHUD");
    // The panel's height with its list at its limit (header, padding and the list's 380 points): what it
    // grows to in a session. It grows no wider.
    static constexpr qreal kLargestContentHeight = 440;

    // Builds and places the panel; does not show it. `state` (and `frames`, when given) outlive the
    // controller.
    explicit TranslationHUDWindowController(AppState& state, QSettings* frames = nullptr, QObject* parent = nullptr);
    ~TranslationHUDWindowController() override;

    // Restores the remembered frame, fits the panel to its content and from now on keeps it on
    // screen exactly while both flags hold (decided at once, then on every change of either).
    void showWindow();
    // The panel; null once closed.
    FloatingHUDPanel* window() const;
    TranslationHUDView* view() const;
    // Hides the panel and releases it.
    void close();

    // Where the panel starts on a screen whose available area is `visibleFrame` (design coordinates).
    static QRectF initialFrame(const std::optional<QRectF>& visibleFrame);

private:
    void applyVisibility();

    AppState& m_state;
    QSettings* m_frames;
    QPointer<FloatingHUDPanel> m_panel;
    bool m_shown = false;
};

} // namespace ostrevane
