/*
 * Builds one fixed dark QPalette and derives label colours from whatever palette a widget holds.
 * primary reads the active window text at full alpha and secondary lowers it to 55 %, so both
 * follow a palette set by apply or by any other means.
 */
#include "ui/DarkPalette.h"

#include <QWidget>

namespace ostrevane {

QPalette DarkPalette::make()
{
    QPalette palette;
    const QColor window(30, 30, 34);
    const QColor base(22, 22, 26);
    // One text colour, white at alpha 235, serves the window, base and button text roles.
    const QColor text(255, 255, 255, 235);
    const QColor disabledText(255, 255, 255, 90);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(38, 38, 43));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(48, 48, 54));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(44, 44, 50));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 100));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(100, 170, 255));
    palette.setColor(QPalette::Light, QColor(70, 70, 78));
    palette.setColor(QPalette::Midlight, QColor(58, 58, 64));
    palette.setColor(QPalette::Mid, QColor(44, 44, 50));
    palette.setColor(QPalette::Dark, QColor(16, 16, 18));
    palette.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group sets every group, so only the disabled text roles are overridden
    // here, to white at alpha 90.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

void DarkPalette::apply(QWidget* widget)
{
    widget->setPalette(make());
}

bool DarkPalette::isDark(const QPalette& palette)
{
    // Judged by the window colour alone: lightness below half counts as dark, so make's (30, 30,
    // 34) is dark.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor DarkPalette::primary(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    // Forced opaque, so the palette's alpha-235 text gives solid white, and secondary's 55 % is of
    // full alpha, not of 235.
    color.setAlpha(255);
    return color;
}

QColor DarkPalette::secondary(const QPalette& palette)
{
    QColor color = primary(palette);
    color.setAlphaF(0.55f);
    return color;
}

} // namespace ostrevane
