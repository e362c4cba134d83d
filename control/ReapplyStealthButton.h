#pragma once

#include <QAbstractButton>

namespace ostrevane {

// The header's small round "re-apply stealth" button: a refresh symbol on a faint circle, which is also
// its hit area.
class ReapplyStealthButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ReapplyStealthButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace ostrevane
