#pragma once

#include <QColor>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace ostrevane {

// The text colours of a tab's labels, derived from the tab's inherited palette and re-derived when it
// changes (a tab made before it is placed in the window gets the window's palette later).
class TabColors {
public:
    using Derive = std::function<QColor(const QPalette&)>;

    // `widget` is a QLabel, a SymbolLabel or a button; it takes the colour as its text colour.
    void add(QWidget* widget, Derive derive);
    void apply(const QPalette& source) const;

    static Derive primary(qreal opacity = 1);
    static Derive secondary(qreal opacity = 1);
    static Derive fixed(const QColor& color);

private:
    std::vector<std::pair<QPointer<QWidget>, Derive>> m_entries;
};

} // namespace ostrevane
