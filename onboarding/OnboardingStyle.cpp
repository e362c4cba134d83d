/*
 * Builds the first-run capsule button. capsuleButton sets the font, an optional icon, a fixed
 * height, a style sheet and a focus policy on a CapsuleButton. That subclass, after the style's
 * own drawing on each paint, outlines the capsule while it holds keyboard focus.
 */
#include "onboarding/OnboardingStyle.h"

#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>

namespace ostrevane {

namespace {

class CapsuleButton final : public QPushButton {
public:
    CapsuleButton(const QString& text, const QColor& focusEdge, QWidget* parent)
        : QPushButton(text, parent), m_focusEdge(focusEdge)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPushButton::paintEvent(event);
        // When the style would draw its frame: the focus is here, and the keyboard has been moving it.
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn after the base paint so the edge lies over the style's drawing; a radius of half
        // the height matches the border-radius the style sheet sets.
        Painting::roundedRect(painter, QRectF(rect()), height() / 2.0, QColor(), m_focusEdge, 1.0);
    }

private:
    QColor m_focusEdge;
};

} // namespace

QPushButton* capsuleButton(const QString& text, const QString& symbol, const QFont& font, const QColor& textColor,
                           const QString& fillCss, int verticalPaddingPx, int horizontalPaddingPx, QWidget* parent,
                           const QColor& focusEdge)
{
    auto* button = new CapsuleButton(text, focusEdge, parent);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbol.isEmpty()) {
        // The icon is three quarters of the font's line height, rounded down: a line height of 17
        // gives 12.
        const int iconPx = QFontMetrics(font).height() * 3 / 4;
        button->setIcon(QIcon(Icon::pixmap(symbol, iconPx, textColor, 2.0)));
        button->setIconSize(QSize(iconPx, iconPx));
    }
    // Line height plus both paddings: 16 + 2 × 8 = 32 high, and a border-radius of 32 / 2 = 16
    // turns both ends into half circles.
    const int height = QFontMetrics(font).height() + 2 * verticalPaddingPx;
    button->setFixedHeight(height);
    // The style's focus frame is left out: the capsule's edge shows the focus instead.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                                         " padding: 0 %4px; outline: none; }")
                              .arg(Theme::cssColor(textColor), fillCss)
                              .arg(height / 2)
                              .arg(horizontalPaddingPx));
    // Tab focus only, so the button holds focus just after keyboard moves, the case paintEvent
    // outlines.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace ostrevane
