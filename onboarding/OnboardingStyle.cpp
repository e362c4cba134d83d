#include "onboarding/OnboardingStyle.h"

#include "ui/Icon.h"
#include "ui/Theme.h"

#include <QFontMetrics>
#include <QPushButton>

namespace ostrevane {

QPushButton* capsuleButton(const QString& text, const QString& symbol, const QFont& font, const QColor& textColor,
                           const QString& fillCss, int verticalPaddingPx, int horizontalPaddingPx, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbol.isEmpty()) {
        const int iconPx = QFontMetrics(font).height() * 3 / 4;
        button->setIcon(QIcon(Icon::pixmap(symbol, iconPx, textColor, 2.0)));
        button->setIconSize(QSize(iconPx, iconPx));
    }
    const int height = QFontMetrics(font).height() + 2 * verticalPaddingPx;
    button->setFixedHeight(height);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                                         " padding: 0 %4px; }")
                              .arg(Theme::cssColor(textColor), fillCss)
                              .arg(height / 2)
                              .arg(horizontalPaddingPx));
    return button;
}

} // namespace ostrevane
