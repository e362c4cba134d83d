/*
 * Keeps a list of widgets, each paired with a rule that derives its text colour from a palette.
 * apply runs every rule against the palette it is given. A SymbolLabel takes the colour through
 * setColor. Any other widget takes it as WindowText and ButtonText in the Active and Inactive
 * groups. Widgets are held by QPointer, so destroyed ones are skipped.
 */
#include "control/TabColors.h"

#include "ui/DarkPalette.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

namespace ostrevane {

void TabColors::add(QWidget* widget, Derive derive)
{
    m_entries.emplace_back(widget, std::move(derive));
}

void TabColors::apply(const QPalette& source) const
{
    for (const auto& [widget, derive] : m_entries) {
        // A widget destroyed since add() leaves a null QPointer and is passed over.
        if (!widget)
            continue;
        const QColor color = derive(source);
        if (auto* symbol = qobject_cast<SymbolLabel*>(widget.data())) {
            symbol->setColor(color);
            continue;
        }
        QPalette palette = widget->palette();
        // The Disabled group is left as it was, so a disabled widget keeps its own text colour.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::ButtonText, color);
        }
        widget->setPalette(palette);
    }
}

TabColors::Derive TabColors::primary(qreal opacity)
{
    return [opacity](const QPalette& palette) { return Theme::withOpacity(DarkPalette::primary(palette), opacity); };
}

TabColors::Derive TabColors::secondary(qreal opacity)
{
    return [opacity](const QPalette& palette) {
        QColor color = DarkPalette::secondary(palette);
        // Scales the palette colour's own alpha: a secondary alpha of 0.6 with opacity 0.5 gives
        // 0.3.
        color.setAlphaF(color.alphaF() * opacity);
        return color;
    };
}

TabColors::Derive TabColors::fixed(const QColor& color)
{
    // The palette is ignored; the same colour is returned for every palette.
    return [color](const QPalette&) { return color; };
}

} // namespace ostrevane
