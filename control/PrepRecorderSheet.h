#pragma once

#include "core/MemoContext.h"
#include "core/PrepRecorder.h"
#include "ui/SheetDialog.h"

#include <QPointer>
#include <QString>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace ostrevane {

class AppState;

// The voice-memo sheet: the user records a spoken brief, watches it being recorded, waits for its
// transcript, edits it and puts it into the meeting context in place of what is there or after it.
// One pane per phase of its own recorder (at most maxSeconds long); reaching the limit goes on to
// the transcription as "Stop & transcribe" would. Every way of closing it without using the
// transcript (Escape, the window's close button, the header's close button, Cancel, Close) abandons
// the memo: the microphone stops and the recorder returns to idle.
//
// Make one per presentation, so that it opens on the idle pane with an empty editor, and open it with
// present(); it hides itself when done (finished() tells the host) and does not delete itself.
class PrepRecorderSheet final : public SheetDialog {
    Q_OBJECT

public:
    static constexpr qint64 kDefaultMaxSeconds = 90;
    static constexpr int kWidthPx = 460;
    static constexpr int kBarCount = 24;

    PrepRecorderSheet(AppState& state, QWidget* parent, qint64 maxSeconds = kDefaultMaxSeconds);
    ~PrepRecorderSheet() override;

    PrepRecorder& recorder() const { return *m_recorder; }
    // The transcript as the user edits it on the finished pane.
    const QString& editedTranscript() const { return m_editedTranscript; }
    // The phase whose pane is shown.
    PrepRecorderPhase::Kind shownPane() const { return m_shownPane; }

    // Height in pixels of level bar `index` (0 to 23) at a level (0 to 1) and a whole count of elapsed
    // seconds: between 6 and 48, at most about 12.3 at level 0. The pattern moves on once a second.
    static double barHeight(int index, double elapsedSeconds, double level);
    // "m:ss" of whole seconds, e.g. 0:07, 1:30.
    static QString clockText(qint64 seconds);

    // Trims the edited transcript and, unless that leaves nothing, puts it into the meeting context
    // and closes the sheet.
    void useTranscript(UseTranscriptMode mode);

private:
    void startRecording();
    void stopRecording();
    void abandon();
    void discardAndRecordAgain();
    void showPane(const PrepRecorderPhase& phase);
    QWidget* makeHeader();
    QWidget* makeIdlePane();
    QWidget* makeRecordingPane();
    QWidget* makeTranscribingPane();
    QWidget* makeFinishedPane(const QString& transcript);
    QWidget* makeFailedPane(const QString& message);
    void updateRecordingPane();
    void fitHeight();

    AppState& m_state;
    PrepRecorder* m_recorder;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_pane;
    PrepRecorderPhase::Kind m_shownPane = PrepRecorderPhase::Kind::Idle;
    QString m_editedTranscript;
    bool m_capWasReached = false;

    // Widgets of the recording pane, while it shows.
    QPointer<QWidget> m_dot;
    QPointer<QLabel> m_timeLabel;
    QPointer<QWidget> m_bars;
};

} // namespace ostrevane
