#pragma once

#include <QAbstractButton>
#include <QColor>

namespace ostrevane {

// A plain button that is only a symbol, padded on every side; the padded rectangle is its hit area. With a
// circle colour it sits on a filled circle. Disabled, it is drawn at 35 % and ignores clicks.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, qreal textPx, const QColor& color, qreal paddingPx,
                 const QColor& circle = {}, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_symbolPx;
    QColor m_color;
    qreal m_paddingPx;
    QColor m_circle;
};

} // namespace ostrevane
