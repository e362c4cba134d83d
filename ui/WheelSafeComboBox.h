#pragma once

#include <QComboBox>

namespace ostrevane {

// A menu whose value only the user's choice changes: a wheel over it while it is closed and not focused
// goes on to whatever holds it (the page scrolls), so scrolling past a settings page never picks a value
// on the way. An opened menu, or one the user has focused (a click, Tab), takes the wheel as usual.
class WheelSafeComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit WheelSafeComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace ostrevane
