#pragma once

#include <QWidget>

namespace ostrevane {

// A key combination ("Ctrl+Shift+Space") as one text on one cap, in the monospaced font. In the window style it
// is drawn in the palette's colours; in the HUD style, smaller and in white on the dark panel.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    enum class Style { Window, HUD };

    explicit KeyCap(const QString& keys, Style style = Style::Window, QWidget* parent = nullptr);

    void setKeys(const QString& keys);
    QString keys() const { return m_keys; }
    Style style() const { return m_style; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_keys;
    Style m_style;
};

} // namespace ostrevane
