#pragma once

#include <QWidget>

namespace ostrevane {

// A key combination ("Ctrl+Shift+Space") as one text on one cap, in the monospaced font.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    explicit KeyCap(const QString& keys, QWidget* parent = nullptr);

    void setKeys(const QString& keys);
    QString keys() const { return m_keys; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_keys;
};

} // namespace ostrevane
