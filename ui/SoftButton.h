#pragma once

#include <QAbstractButton>
#include <QColor>

namespace ostrevane {

// A light button painted by us: symbol and label in the tint over a faint rounded rectangle
// (radius 7), no border, no hover or pressed look. setEnabled(false) shows the label in the
// secondary colour over a fainter fill and ignores presses; a button disabled only through its
// container keeps its enabled look but does not act either. Its action is clicked().
class SoftButton : public QAbstractButton {
    Q_OBJECT
public:
    // An empty icon name shows the label alone, without a leading gap. "&" in the label is written "&&".
    SoftButton(const QString& icon, const QString& label, const QColor& tint = {}, QWidget* parent = nullptr);

    void setIcon(const QString& icon);
    QString iconName() const { return m_icon; }
    void setLabel(const QString& label);
    QString label() const { return text(); }
    // A null tint draws in the primary label colour.
    void setTint(const QColor& tint);
    QColor tint() const { return m_tint; }

    // Whether the button itself is enabled (its look), whatever its container says.
    bool looksEnabled() const;
    QColor foregroundColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_tint;
};

} // namespace ostrevane
