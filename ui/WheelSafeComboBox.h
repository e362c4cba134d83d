#pragma once

#include <QComboBox>

namespace ostrevane {

// A menu whose value only the user's choice changes: a wheel over it while it is closed goes on to whatever
// holds it (the page scrolls), focused or not, so scrolling past a page never picks a value on the way. A
// menu keeps the keyboard focus after its list closes (Escape, a pick), so focus tells nothing of an intent
// to turn the wheel on it. The opened list takes the wheel as usual; the keys still change a focused menu.
class WheelSafeComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit WheelSafeComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace ostrevane
