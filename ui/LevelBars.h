#pragma once

#include <QColor>
#include <QWidget>

namespace ostrevane {

// Four bars of rising height (4 to 10.6) in a frame 14.5 by 11; the first `bars` are lit in the
// colour unless dimmed. An invalid colour lights them in the palette's window text, so a
// meter inside a status chip takes the chip's colour.
class LevelBars : public QWidget {
    Q_OBJECT
public:
    LevelBars(int bars = 0, const QColor& color = {}, bool dimmed = false, QWidget* parent = nullptr);

    void setBars(int bars);
    int bars() const { return m_bars; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    void setDimmed(bool dimmed);
    bool isDimmed() const { return m_dimmed; }

    bool isLit(int index) const { return index < m_bars && !m_dimmed; }
    // Bar i's rectangle inside the widget.
    static QRectF barRect(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_bars;
    QColor m_color;
    bool m_dimmed;
};

} // namespace ostrevane
