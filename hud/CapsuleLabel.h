#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace ostrevane {

// A short text on a filled capsule, inset 7 left and right and 3 top and bottom, at its natural size; with a
// dot colour a 5 px dot leads the text (the elapsed-time pill), without it the capsule is a status badge.
class CapsuleLabel : public QWidget {
    Q_OBJECT
public:
    CapsuleLabel(const QFont& font, const QColor& textColor, const QColor& fill, const QColor& dot = {},
                 QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    QColor textColor() const { return m_textColor; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal leading() const;

    QString m_text;
    QColor m_textColor;
    QColor m_fill;
    QColor m_dot;
};

} // namespace ostrevane
