#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace ostrevane {

class SymbolLabel;

// A capsule with a symbol, a one-line text and an optional trailing accessory, all in one colour;
// emphasized, the capsule is tinted with that colour. It keeps its ideal size: layouts never
// compress, truncate or wrap it.
class StatusChip : public QWidget {
    Q_OBJECT
public:
    StatusChip(const QString& icon, const QString& text, const QColor& color, bool emphasized = false,
               QWidget* trailing = nullptr, QWidget* parent = nullptr);

    void setIcon(const QString& icon);
    void setText(const QString& text);
    QString text() const;
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    void setEmphasized(bool emphasized);
    bool isEmphasized() const { return m_emphasized; }
    // Replaces the trailing accessory (nullptr removes it); the chip owns it. The accessory's
    // palette window text is the chip's colour.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return m_trailing; }

    QColor fillColor() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    // The container's palette: the chip's own window text is its colour.
    QPalette parentPalette() const;

    SymbolLabel* m_symbol;
    QLabel* m_label;
    QWidget* m_trailing = nullptr;
    QHBoxLayout* m_row;
    QColor m_color;
    bool m_emphasized;
};

} // namespace ostrevane
