#pragma once

#include <QWidget>

namespace ostrevane {

class AppState;
class RootView;

// The program's main window: "Ostrevane", 900 × 760 at first, at least 540 × 520, showing RootView. Closing
// it only hides it: the shell keeps it and shows it again.
class ControlWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDefaultWidthPx = 900;
    static constexpr int kDefaultHeightPx = 760;
    static constexpr int kMinimumWidthPx = 540;
    static constexpr int kMinimumHeightPx = 520;

    // `state` must outlive this window.
    explicit ControlWindow(AppState& state, QWidget* parent = nullptr);

    RootView* rootView() const { return m_root; }

signals:
    // The re-apply button of whichever control view is shown.
    void reapplyStealthRequested();
    // Forwarded from the control view: the shell quits through its saving path.
    void quitRequested();

private:
    RootView* m_root;
};

} // namespace ostrevane
