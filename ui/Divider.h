#pragma once

#include "ui/Tone.h"

#include <QWidget>

namespace ostrevane {

// A horizontal hairline between blocks: 1 high, as wide as its place, in a tone (by default the primary colour
// at a low opacity).
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(const Tone& tone = Tone::primary(0.12), QWidget* parent = nullptr);

    QColor color() const { return m_tone.resolve(palette()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone m_tone;
};

} // namespace ostrevane
