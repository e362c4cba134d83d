#pragma once

#include "model/SessionModels.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace ostrevane {

class SymbolLabel;
class TranscriptModel;
class TranscriptRow;

// The final transcript as a scrolling conversation: the user's lines on the right in blue, the other
// side's on the left, each run of one speaker's lines under one header with the speaker's name and
// the time of its first line. Follows the model's row inserts and removals in place: a line added at
// the end costs one new row (and, when the window is full, dropping the oldest), never a rebuild, and
// the view then follows the newest line.
class TranscriptList : public QWidget {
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

    // The rows shown, oldest first.
    int shownRowCount() const { return int(m_rows.size()); }
    const TranscriptRow* shownRow(int index) const { return m_rows.at(size_t(index)); }
    // The model row of the first shown row.
    int firstModelRow() const { return m_firstModelRow; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* emptyState() const { return m_empty; }
    QString emptyText() const;

    // As tall as the maximum height it was given, when it was given one.
    QSize sizeHint() const override;

    // "HH:mm" of a moment in the user's time zone.
    static QString timeText(const QDateTime& timestamp);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Follow { None, AtOnce, Animated };

    void onRowsInserted(int first, int last);
    void onRowsRemoved();
    void rebuild();
    void applyColors();
    void appendRow(const Utterance& utterance);
    void dropOldestRow();
    void updateHeaderOf(size_t index);
    void updateEmptyState();
    void requestFollow(Follow follow);
    void followIfPending();
    void keepAtEnd();

    TranscriptModel& m_model;
    int m_windowRows;
    bool m_running = false;
    bool m_shownOnce = false;
    Follow m_follow = Follow::None;
    bool m_stickToEnd = false; // followed to the last line and not scrolled away since
    int m_firstModelRow = 0;
    std::deque<TranscriptRow*> m_rows;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QWidget* m_empty;
    QLabel* m_emptyText;
    SymbolLabel* m_waveform;
    QPointer<QPropertyAnimation> m_animation;
};

// One line of the transcript: an optional header (speaker and time) over a bubble on the speaker's side.
class TranscriptRow : public QWidget {
    Q_OBJECT
public:
    TranscriptRow(const Utterance& utterance, QWidget* parent);

    const Utterance& utterance() const { return m_utterance; }
    void setHeaderVisible(bool visible);
    bool headerVisible() const;
    QLabel* nameLabel() const { return m_name; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* textLabel() const { return m_text; }
    QWidget* bubble() const { return m_bubble; }

private:
    Utterance m_utterance;
    QWidget* m_header;
    QLabel* m_name;
    QLabel* m_time;
    QWidget* m_bubble;
    QLabel* m_text;
};

} // namespace ostrevane
