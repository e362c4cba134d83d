#pragma once

#include "ui/Tone.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ostrevane {

// Plain text over at most `maxLines` lines at the width it is given, exactly as tall as the lines it shows.
// A text that needs more lines ends its last one with an ellipsis and offers itself whole as the tooltip
// (set when the label is drawn).
// It never asks for more width than one short word, so a long text cannot widen the page that holds it.
// Its colour is a tone read when it paints, so a palette tone follows the window it is placed in; no tone
// draws in the palette's text colour.
class LineClampLabel : public QWidget {
    Q_OBJECT
public:
    LineClampLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setMaxLines(int maxLines);
    int maxLines() const { return m_maxLines; }
    void setTone(const Tone& tone);
    QColor textColor() const;
    // Qt::AlignLeft, Qt::AlignRight or Qt::AlignHCenter for each line.
    void setAlignment(Qt::Alignment alignment);

    // At the current width: whether text was cut, and the lines drawn.
    bool isElided() const;
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Lines {
        int width = -1;
        QStringList texts;
        bool elided = false;
    };
    const Lines& linesFor(int width) const;
    int naturalWidth() const;
    void textChanged();
    void updateToolTip();

    QString m_text;
    int m_maxLines;
    Tone m_tone;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_ownToolTip = false;
    mutable Lines m_lines;
    mutable int m_natural = -1;
};

} // namespace ostrevane
