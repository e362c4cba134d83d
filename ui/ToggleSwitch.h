#pragma once

#include <QAbstractButton>

namespace ostrevane {

// An on/off switch (Qt has none): a checkable button drawn as a track with a knob. Space and a
// click toggle it; toggled(bool) reports the change.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QColor trackColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ostrevane
