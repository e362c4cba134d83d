#pragma once

#include <QColor>
#include <QWidget>

namespace ostrevane {

// The small capsule after the product name: a dot and "LIVE", "SAVING" or "IDLE" in the state's colour.
class StateBadge : public QWidget {
    Q_OBJECT

public:
    explicit StateBadge(QWidget* parent = nullptr);

    void setState(const QString& text, const QColor& color);
    QString text() const { return m_text; }
    QColor color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont badgeFont() const;

    QString m_text;
    QColor m_color;
};

} // namespace ostrevane
