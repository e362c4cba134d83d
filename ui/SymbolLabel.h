#pragma once

#include <QColor>
#include <QWidget>

namespace ostrevane {

// One symbol of the icon table, tinted, in a box of its pixel size. A null colour draws in the
// palette's window text colour, so the symbol follows its container's foreground.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    explicit SymbolLabel(const QString& name = {}, qreal pixelSize = 12, const QColor& color = {},
                         QWidget* parent = nullptr);

    void setSymbol(const QString& name);
    QString symbol() const { return m_name; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    void setPixelSize(qreal pixelSize);
    qreal pixelSize() const { return m_pixelSize; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_pixelSize;
    QColor m_color;
};

} // namespace ostrevane
