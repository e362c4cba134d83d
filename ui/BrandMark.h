#pragma once

#include <QWidget>

namespace ostrevane {

// The product's mark: a rounded square in the brand gradient with a heavy capital O.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(qreal size = 24, QWidget* parent = nullptr);

    qreal markSize() const { return m_size; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws the mark into rect (square); also used for the tray and window icons.
    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};

} // namespace ostrevane
