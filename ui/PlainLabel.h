#pragma once

#include "ui/Tone.h"

#include <QLabel>

namespace ostrevane {

// How a PlainLabel lays out its text.
struct PlainLabelOptions {
    // Takes as many lines as the text needs.
    bool wrap = false;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The text can be marked with the mouse and copied.
    bool selectable = false;
};

// A label of plain text (never read as rich text) in a font and a tone. A fixed tone is the label's colour in every
// state; a palette tone is taken from the label's container and taken again when the container's palette changes
// (views are often built before the window that gives them its palette), and leaves the palette's disabled look
// alone. No tone keeps the colour the label inherits.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlainLabel(const QString& text, const QFont& font, const Tone& tone = {}, QWidget* parent = nullptr,
                        PlainLabelOptions options = {});

    void setTone(const Tone& tone);
    Tone tone() const { return m_tone; }
    // The text colour as drawn now.
    QColor color() const { return palette().color(QPalette::WindowText); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();

    Tone m_tone;
    bool m_applying = false;
};

} // namespace ostrevane
