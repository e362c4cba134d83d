#pragma once

#include <QColor>
#include <QWidget>

namespace ostrevane {

// A section caption in upper case, bold and tracked, in the secondary colour, optionally led by a
// small coloured dot.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    // An invalid dot colour shows no dot.
    explicit SectionLabel(const QString& text, const QColor& dot = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    // The caption as shown (upper case).
    QString text() const { return m_text; }
    void setDot(const QColor& dot);
    QColor dot() const { return m_dot; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_dot;
};

} // namespace ostrevane
