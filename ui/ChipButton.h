#pragma once

#include <QAbstractButton>
#include <QColor>

namespace ostrevane {

// The HUD's small chip-shaped button, painted entirely by us: no platform bezel and no hover or
// pressed look. Disabled, it is drawn at 45 % and ignores clicks. Its action is clicked().
class ChipButton : public QAbstractButton {
    Q_OBJECT
public:
    // An empty icon name shows the label alone.
    ChipButton(const QString& icon, const QString& label, const QColor& tint, bool prominent = false,
               QWidget* parent = nullptr);

    void setIcon(const QString& icon);
    QString iconName() const { return m_icon; }
    void setLabel(const QString& label);
    QString label() const { return m_label; }
    void setTint(const QColor& tint);
    QColor tint() const { return m_tint; }
    void setProminent(bool prominent);
    bool isProminent() const { return m_prominent; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_label;
    QColor m_tint;
    bool m_prominent;
};

} // namespace ostrevane
