#pragma once

#include <QColor>
#include <QWidget>

namespace ostrevane {

// A rounded rectangle filled with a colour, optionally outlined by a hairline and marked by an accent
// bar along its leading edge; its children are laid out inside it as usual.
class FilledPanel : public QWidget {
    Q_OBJECT

public:
    FilledPanel(const QColor& fill, qreal radiusPx, QWidget* parent = nullptr);

    void setBorder(const QColor& color, qreal widthPx);
    // A bar 2 wide, the full height, at the leading edge; invalid: none.
    void setAccent(const QColor& color);
    QColor fill() const { return m_fill; }
    QColor accent() const { return m_accent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    qreal m_radiusPx;
    QColor m_border;
    qreal m_borderWidthPx = 0;
    QColor m_accent;
};

} // namespace ostrevane
