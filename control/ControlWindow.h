#pragma once

#include <QWidget>

namespace ostrevane {

class AppState;
class RootView;

// The program's main window: "Ostrevane", 900 × 760 at first, showing RootView. Its least size is
// 540 × 520, or what the content shown needs when that is more (the first-run flow needs at least
// 760 × 600), so nothing of it falls outside. Closing it only hides it: the shell keeps it and shows it
// again.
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

protected:
    bool event(QEvent* event) override;

signals:
    // The re-apply button of whichever control view is shown.
    void reapplyStealthRequested();
    // Forwarded from the control view: the shell quits through its saving path.
    void quitRequested();

private:
    void followContentMinimum();

    RootView* m_root;
};

} // namespace ostrevane
