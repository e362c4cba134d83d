#pragma once

#include <QAbstractButton>

namespace ostrevane {

// The HUD header's capsule button: "Start" (green fill, ink label) outside a session, "Stop" (red wash,
// red label and hairline) while one runs. Disabled, it is drawn at 35 %, capsule and label, and it ignores clicks.
class HUDStartStopButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kDisabledOpacity = 0.35;

    explicit HUDStartStopButton(QWidget* parent = nullptr);

    void setRunning(bool running);
    bool isRunning() const { return m_running; }
    QString word() const;
    QString symbol() const;
    QColor tint() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_running = false;
};

} // namespace ostrevane
