#include "onboarding/OnboardingStyle.h"

#include "ui/Icon.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace ostrevane {

QColor whiteAt(qreal opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(opacity);
    return color;
}

QString cssColor(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QLabel* onboardingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wrap,
                        Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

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
                              .arg(cssColor(textColor), fillCss)
                              .arg(height / 2)
                              .arg(horizontalPaddingPx));
    return button;
}

} // namespace ostrevane
