#pragma once

#include <QAbstractButton>
#include <QColor>

namespace ostrevane {

// A small button painted entirely by us: a symbol and a label in the tint over a faint rounded rectangle, with no
// platform bezel and no hover or pressed look. Its action is clicked().
//
// In the HUD style it is the floating panels' chip: over faint white with a white hairline (prominent: over the
// tint with a border of it), drawn at 45 % when disabled, never taking the keyboard focus (the panels must not
// take it from the meeting). In the window style it is the control window's light button: over the palette's
// primary colour at 7 % without a border, in the palette's primary colour when no tint is given, in the secondary
// colour over a fainter fill when disabled, and reachable with Tab, which draws the desktop's focus ring.
//
// In both styles the look follows the button's own setEnabled() only: a button disabled through its container
// keeps its enabled look, but does not act either.
class ChipButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { Window, HUD };

    // An empty icon name shows the label alone, without a leading gap. "&" in the label is written "&&".
    ChipButton(const QString& icon, const QString& label, const QColor& tint = {}, Style style = Style::Window,
               QWidget* parent = nullptr);

    Style style() const { return m_style; }
    void setIcon(const QString& icon);
    QString iconName() const { return m_icon; }
    void setLabel(const QString& label);
    QString label() const { return text(); }
    // A null tint draws in the palette's primary label colour.
    void setTint(const QColor& tint);
    QColor tint() const { return m_tint; }
    // The HUD's stronger chip, filled and outlined in its tint with a semibold label; the window style has none.
    void setProminent(bool prominent);
    bool isProminent() const { return m_prominent; }

    // Whether the button itself is enabled (its look), whatever its container says.
    bool looksEnabled() const;
    QColor foregroundColor() const;
    QColor fillColor() const;
    QColor borderColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_tint;
    Style m_style;
    bool m_prominent = false;
};

} // namespace ostrevane
