#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace ostrevane {

// The small round button of a HUD panel's header (its close button): a symbol on a faint white
// circle, no bezel, the whole circle clickable.
class HUDCircleButton : public QAbstractButton {
    Q_OBJECT

public:
    HUDCircleButton(const QString& symbol, qreal symbolPx, const QColor& color, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_symbol;
    qreal m_symbolPx;
    QColor m_color;
};

} // namespace ostrevane
