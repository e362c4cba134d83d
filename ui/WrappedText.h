#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <array>

namespace ostrevane {

// A block of plain text that wraps onto as many lines as it needs and is never cut: it breaks at
// word boundaries, and inside a token that is wider than the line (a link, an ID) wherever the line
// ends. Lines may sit further apart than the font's own spacing. The text is shown exactly as given,
// never read as markup. Optionally the user can select it with the mouse and copy it (Ctrl+C, the
// context menu, and the X11 selection). Parts of the text may be drawn in another font or colour, so that
// lines of different kinds (a quote and what it meant) are selected as one text.
//
// A QLabel can neither break inside a long token nor space its lines apart for plain text.
class WrappedText : public QWidget {
    Q_OBJECT
public:
    explicit WrappedText(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    // Extra space between two lines, in pixels (0: the font's own line spacing). None after the last line.
    qreal lineSpacing() const { return m_lineSpacingPx; }
    void setLineSpacing(qreal px);
    // Extra space above a line that follows a line break of the text, in pixels, on top of lineSpacing().
    qreal paragraphSpacing() const { return m_paragraphSpacingPx; }
    void setParagraphSpacing(qreal px);
    // Formats over ranges of the text (a font, a foreground colour), drawn instead of the widget's own; a
    // selection is drawn over them. Positions count the text's QChars.
    const QList<QTextLayout::FormatRange>& formats() const { return m_formats; }
    void setFormats(const QList<QTextLayout::FormatRange>& formats);

    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable);
    QString selectedText() const;
    void selectAll();
    void clearSelection();

    // How many lines the text takes at a width.
    int lineCountForWidth(int widthPx) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int widthPx) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Lays the text out for `widthPx` into `layout` and returns its height (0 for no text).
    qreal layOut(QTextLayout& layout, qreal widthPx) const;
    void ensureLayout() const;
    void invalidate();
    int cursorAt(QPointF pos) const;
    void copy() const;
    void updateSelectionClipboard() const;

    QString m_text;
    QColor m_color = Qt::white;
    qreal m_lineSpacingPx = 0;
    qreal m_paragraphSpacingPx = 0;
    QList<QTextLayout::FormatRange> m_formats;
    bool m_selectable = false;
    int m_anchor = -1;
    int m_cursor = -1;
    bool m_selecting = false;

    // The layout painted, made for the widget's width.
    mutable QTextLayout m_layout;
    mutable int m_layoutWidth = -1;
    // The last few heights asked for, by width: layouts ask for the same few widths many times over.
    struct Measured {
        int width = -1;
        int height = 0;
    };
    mutable std::array<Measured, 4> m_measured;
    mutable std::size_t m_nextMeasured = 0;
};

} // namespace ostrevane
