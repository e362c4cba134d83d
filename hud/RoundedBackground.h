#pragma once

#include <QColor>
#include <QWidget>

namespace ostrevane {

// A container drawn as a filled rounded rectangle with an optional hairline border along its outline.
class RoundedBackground : public QWidget {
    Q_OBJECT
public:
    RoundedBackground(qreal radius, const QColor& fill, const QColor& border = {}, qreal borderWidth = 0.5,
                      QWidget* parent = nullptr);

    void setColors(const QColor& fill, const QColor& border);
    QColor fill() const { return m_fill; }
    QColor border() const { return m_border; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
    qreal m_borderWidth;
};

} // namespace ostrevane
