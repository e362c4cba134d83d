#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace ostrevane {

class AppState;
class ControlView;

// The control window's content: the first-run flow until onboarding is completed, the control view from
// then on, swapped at once when the setting changes. Each is made when it takes its place.
class RootView : public QWidget {
    Q_OBJECT

public:
    // `state` must outlive this view.
    explicit RootView(AppState& state, QWidget* parent = nullptr);

    // The control view while it is shown; null while the first-run flow is.
    ControlView* controlView() const;
    // The first-run flow while it is shown; null afterwards.
    QWidget* onboarding() const;
    QWidget* current() const { return m_current; }

signals:
    // A new control view took its place; the shell connects its hooks to it.
    void controlViewShown(ostrevane::ControlView* view);

private:
    QWidget* makeOnboarding();
    void follow();

    AppState& m_state;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_current;
    bool m_showsControl = false;
};

} // namespace ostrevane
