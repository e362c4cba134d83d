#pragma once

#include <QString>
#include <QWidget>

namespace ostrevane {

// A hot key's keys as a small cap in the HUD: monospaced text on a faint rounded rectangle.
class LegendKey : public QWidget {
    Q_OBJECT
public:
    explicit LegendKey(const QString& keys, QWidget* parent = nullptr);

    QString keys() const { return m_keys; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_keys;
};

} // namespace ostrevane
