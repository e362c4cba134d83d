#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace ostrevane::test {

// One flat colour that is neither a card's nor white, standing for the user's other windows under the HUDs.
constexpr QRgb kDesk = qRgb(96, 128, 112);

// A window of that colour: another program's, below the HUDs.
class Desk : public QWidget {
public:
    Desk() { setWindowTitle(QStringLiteral("Desk")); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kDesk)); }
};

} // namespace ostrevane::test
