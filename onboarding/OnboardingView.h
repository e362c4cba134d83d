#pragma once

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

namespace ostrevane {

class AppState;
class Banner;

// The first-run flow: welcome, a scripted demo, the audio sources, and the choice of defaults, one at a
// time under a row of progress capsules, with "Back" and "Continue" below; a settings problem shows above the
// capsules. Each page is made when it
// shows and destroyed when it goes; the one that goes fades out as the next fades in. "Continue" on the last page marks the first run completed; the
// flow remembers nothing else, so a flow left early starts again at the first page.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTotalSteps = 4;

    explicit OnboardingView(AppState& state, QWidget* parent = nullptr);

    int step() const { return m_step; }
    int totalSteps() const { return kTotalSteps; }
    QWidget* currentStep() const { return m_current; }
    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* continueButton() const { return m_continue; }
    // Above the progress row while the settings are not being saved.
    Banner* settingsBanner() const { return m_settingsBanner; }
    // How many progress capsules are filled.
    int filledCapsules() const;

    static constexpr int kLeastWidthPx = 760;
    static constexpr int kLeastHeightPx = 600;

    QSize sizeHint() const override { return {820, 640}; }
    // 760 × 600, or more where the page shown needs more at that width.
    QSize minimumSizeHint() const override;
    // How far progress capsule `index` is drawn filled, 0 to 1 (a change of step eases it).
    qreal capsuleFill(int index) const;

    void goBack();
    void goOn();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showStep(int step);

    AppState& m_state;
    int m_step = 0;
    QWidget* m_progress = nullptr;
    QHBoxLayout* m_stepArea = nullptr;
    QWidget* m_current = nullptr;
    QAbstractButton* m_back = nullptr;
    QAbstractButton* m_continue = nullptr;
    Banner* m_settingsBanner = nullptr;
};

} // namespace ostrevane
