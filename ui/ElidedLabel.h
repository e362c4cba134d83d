#pragma once

#include "ui/Tone.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace ostrevane {

// One line of plain text that, when it does not fit, is cut with an ellipsis at the chosen side (QLabel wraps or
// clips but never elides). Its size hint is the whole text; its minimum width is 0, so a row can squeeze it. No
// tone draws in the palette's text colour.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QFont& font, const Tone& tone = {}, Qt::TextElideMode mode = Qt::ElideRight,
                         QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const Tone& tone);
    // The text colour as drawn now.
    QColor color() const;
    // What is drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Tone m_tone;
    Qt::TextElideMode m_mode;
};

} // namespace ostrevane
