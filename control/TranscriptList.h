#pragma once

#include "model/SessionModels.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QFont>
#include <QPointer>
#include <QStaticText>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QPropertyAnimation;
class QTextLayout;

namespace ostrevane {

class SymbolLabel;
class TranscriptModel;

// The final transcript as a scrolling conversation: the user's lines on the right in blue, the other
// side's on the left, each run of one speaker's lines under one header with the speaker's name and the
// time of its first line; a bubble is as wide as its text up to 560, then wraps.
//
// The list draws its rows itself. A row costs one measure of its text's length when it arrives; a line that
// wraps is laid out only when it first comes into view (its height is estimated until then), so a long
// transcript costs its visible rows. It follows the model's row inserts and removals in place, follows the newest line as lines arrive
// and stays at the end until the user scrolls away. The text can be selected with the mouse (across
// lines too) and copied with the keyboard or the context menu.
class TranscriptList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kBubbleMaxWidthPx = 560;
    static constexpr int kScrollAnimationMs = 200;

    // Shows the newest `windowRows` lines of `model` (0: all of them). `model` outlives the list.
    explicit TranscriptList(TranscriptModel& model, int windowRows = 0, QWidget* parent = nullptr);
    ~TranscriptList() override;

    // A session runs: chooses the text shown while there are no lines.
    void setRunning(bool running);
    bool isRunning() const { return m_running; }
    QWidget* emptyState() const { return m_empty; }
    QString emptyText() const;

    // The rows shown, oldest first (index 0 is the model row firstModelRow()).
    int shownRowCount() const { return int(m_rows.size()); }
    int firstModelRow() const { return m_firstModelRow; }
    const Utterance& shownUtterance(int index) const;
    bool headerShown(int index) const;
    // The header's texts: "You" or "Them", and the time of the line ("HH:mm").
    static QString speakerName(const Utterance& utterance);
    // Where a shown row's bubble and its text's lines are, in viewport coordinates, at the current scroll.
    QRect bubbleRect(int index) const;
    int textLineCount(int index) const;
    // How many shown rows have had their text laid out for drawing.
    int laidOutRowCount() const;

    QString selectedText() const;
    void selectAll();
    void clearSelection();

    // The list draws its own background in the colour `color` gives when it paints (the colour of the surface
    // it sits on), so a new line or a scroll repaints the list alone, not what lies beneath it. A hairline's
    // width at its sides and its lowest `bottomInsetPx` are left to its container (a rounded edge shows
    // there); its rows keep their place, as the inset is taken from their own padding.
    void setBackground(std::function<QColor()> color, int bottomInsetPx);

    // As tall as the maximum height it was given, when it was given one.
    QSize sizeHint() const override;

    // "HH:mm" of a moment in the user's time zone.
    static QString timeText(const QDateTime& timestamp);

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Row {
        Utterance utterance;
        bool header = false;
        int natural = -1;   // widest paragraph of the text on one line
        bool naturalExact = false; // measured, not guessed from the length
        int textHeight = 0; // at the current wrap width
        int lineCount = 0;
        bool exact = false; // the height comes from the laid-out text, not an estimate
        int top = 0;        // in the content, from its top edge
        int height = 0;
        std::shared_ptr<QTextLayout> layout; // made when the row is first drawn or hit
        std::shared_ptr<QStaticText> time;   // its header's time, made when first drawn
    };
    struct TextPosition {
        int row = -1;
        int offset = 0;
        bool operator<(const TextPosition& other) const
        {
            return row != other.row ? row < other.row : offset < other.offset;
        }
        bool operator==(const TextPosition& other) const { return row == other.row && offset == other.offset; }
    };
    enum class Follow { None, AtOnce, Animated };

    void onRowsInserted(int first, int last);
    void rebuild();
    Row makeRow(const Utterance& utterance) const;
    void measure(Row& row) const;
    int textHeightFor(int lineCount) const;
    bool makeExact(Row& row) const;
    void prepareVisible();
    void updateHeaders(int from);
    void placeRows(int from);
    int contentHeight() const;
    int wrapWidth() const;
    int bubbleWidth(const Row& row) const;
    int headerHeight() const;
    qreal lineHeight() const;
    QRect bubbleInContent(const Row& row) const;
    QTextLayout& layoutOf(const Row& row) const;
    int rowAt(int contentY) const;
    TextPosition positionAt(const QPoint& viewportPoint) const;
    void relayout();
    void updateScrollRange(bool keepEnd = true);
    void updateEmptyState();
    void follow(Follow follow);
    void keepAtEnd();
    void copySelection() const;
    void setSelection(TextPosition anchor, TextPosition cursor);

    TranscriptModel& m_model;
    int m_windowRows;
    bool m_running = false;
    bool m_shownOnce = false;
    bool m_stickToEnd = false; // followed to the last line and not scrolled away since
    bool m_scrollingByUs = false;
    bool m_preparing = false;
    bool m_compensating = false;
    int m_firstModelRow = 0;
    int m_measuredWrapWidth = -1;
    std::deque<Row> m_rows;
    QFont m_textFont;
    QFont m_nameFont;
    QFont m_timeFont;
    qreal m_averageCharWidth;
    QStaticText m_youText;
    QStaticText m_themText;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyText = nullptr;
    SymbolLabel* m_waveform = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    TextPosition m_anchor;
    TextPosition m_cursor;
    bool m_selecting = false;
    std::function<QColor()> m_background;
    int m_bottomPad = 14;
};

} // namespace ostrevane
