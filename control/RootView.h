#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace ostrevane {

class AppState;
class ControlView;

// The control window's content: the first-run flow until onboarding is completed, the control view from
// then on. Each is made when it takes its place. When the flow finishes on screen, it fades out while
// shrinking a little and the control view fades in; any other change swaps them at once.
class RootView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFadeMs = 350;
    static constexpr double kLeavingScale = 0.98;

    // `state` must outlive this view.
    explicit RootView(AppState& state, QWidget* parent = nullptr);

    // The control view while it is shown; null while the first-run flow is.
    ControlView* controlView() const;
    // The first-run flow while it is shown; null afterwards.
    QWidget* onboarding() const;
    QWidget* current() const { return m_current; }
    // The hand-over from the flow is still playing.
    bool isFading() const;

signals:
    // A new control view took its place; the shell connects its hooks to it.
    void controlViewShown(ostrevane::ControlView* view);

private:
    QWidget* makeOnboarding();
    void follow();
    void crossFade(QPixmap leaving, QWidget* arriving);

    AppState& m_state;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_current;
    bool m_showsControl = false;
    QPointer<QWidget> m_leaving;
};

} // namespace ostrevane
