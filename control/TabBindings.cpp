/*
 * Small widget factories for the tabs: a one-pixel divider that fills itself from the palette's
 * primary colour at 12 % opacity, and labels set to plain text.
 */
#include "control/TabBindings.h"

#include "ui/DarkPalette.h"
#include "ui/Theme.h"

#include <QPainter>

namespace ostrevane::tabs {

namespace {
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is read from the palette at each paint, so a palette change shows up on the
        // next repaint.
        painter.fillRect(rect(), Theme::withOpacity(DarkPalette::primary(palette()), 0.12));
    }
};
} // namespace

QWidget* makeDivider(QWidget* parent)
{
    return new Divider(parent);
}

QLabel* makeLabel(const QString& text, const QFont& font, bool wrap, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain-text format keeps the given text from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace ostrevane::tabs
