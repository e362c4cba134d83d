#pragma once

#include "ui/RoundedPanel.h"

#include <QColor>

#include <optional>

class QVBoxLayout;

namespace ostrevane {

// A container: its content inset by a padding on all sides over a rounded rectangle (radius 12),
// neutral or tinted. It takes the full offered width and is as tall as its padded content.
class Card : public RoundedPanel {
    Q_OBJECT
public:
    explicit Card(qreal padding = 14, std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);

    // Where the card's content goes (a column; items sit at the leading edge).
    QVBoxLayout* contentLayout() const { return m_layout; }
    // Adds a widget to the content column.
    void addContent(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});

    void setTint(std::optional<QColor> tint);
    std::optional<QColor> tint() const { return m_tint; }

private:
    QVBoxLayout* m_layout;
    std::optional<QColor> m_tint;
};

} // namespace ostrevane
