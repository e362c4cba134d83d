/*
 * Records a short spoken memo, has it transcribed and puts the transcript into the meeting brief's
 * context. The sheet owns a recorder made by AppState's prep recorders and rebuilds its single
 * pane whenever the recorder's phase kind changes: idle, recording, transcribing, finished or
 * failed. Buttons in the panes call back into the recorder (start, stop and transcribe, reset,
 * cancel), while its phase, elapsed, level and cap signals drive what is shown. The edited
 * transcript is kept by the sheet, not the editor, so it outlives pane rebuilds until it is used,
 * discarded or dismissed. The sheet's height is refit to each new pane.
 */
#include "control/PrepRecorderSheet.h"

#include "core/AppState.h"
#include "core/PrepRecorders.h"
#include "core/MeetingBrief.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Motion.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/WrapAnywhereLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>
#include <vector>

namespace ostrevane {

namespace {

// Filled is white text on the tint. Bordered is a faint fill with a hairline border in the primary
// text colour. Plain is secondary text alone, with no fill and no minimum height.
enum class ButtonLook { Filled, Bordered, Plain };

// A push button in one of the three looks the sheet uses; `large` is the large control size.
QPushButton* makeButton(const QString& text, const QString& symbol, ButtonLook look, const QColor& tint, bool large,
                        QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(Fonts::make(large ? 13 : 12, look == ButtonLook::Filled ? Fonts::Semibold : Fonts::Regular));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // Colours come from the parent's palette so the button matches the sheet in light and dark;
    // without a parent the default palette is used.
    const QPalette palette = parent ? parent->palette() : QPalette();
    QColor textColor = DarkPalette::primary(palette);
    QString background = QStringLiteral("transparent");
    QString border = QStringLiteral("none");
    if (look == ButtonLook::Filled) {
        textColor = Qt::white;
        background = Theme::cssColor(tint);
    } else if (look == ButtonLook::Bordered) {
        background = Theme::cssColor(Theme::withOpacity(DarkPalette::primary(palette), 0.1));
        border =
            QStringLiteral("0.5px solid ") + Theme::cssColor(Theme::withOpacity(DarkPalette::primary(palette), 0.2));
    } else {
        textColor = DarkPalette::secondary(palette);
    }
    if (!symbol.isEmpty())
        button->setIcon(QIcon(Icon::pixmap(symbol, large ? 14 : 12, textColor, 2.0)));
    // Plain buttons get no min-height rule at all, so they size to their text; the others are 32
    // px tall when large and 24 px otherwise.
    const int height = look == ButtonLook::Plain ? 0 : (large ? 32 : 24);
    // The pressed fill is the tint at 70 % opacity. A button made with no tint, as the Bordered
    // ones here are, falls back to its text colour, and Plain stays transparent.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: %3; border-radius: %4px;"
                                         " padding: 0 12px; %5 }"
                                         "QPushButton:pressed { background: %6; }")
                              .arg(Theme::cssColor(textColor), background, border)
                              .arg(large ? 7 : 5)
                              .arg(height ? QStringLiteral("min-height: %1px;").arg(height) : QString())
                              .arg(look == ButtonLook::Plain
                                       ? QStringLiteral("transparent")
                                       : Theme::cssColor(Theme::withOpacity(tint.isValid() ? tint : textColor, 0.7))));
    return button;
}

// The red dot of the time row: full while the elapsed seconds are even, faint while odd.
class RecordingDot final : public QWidget {
public:
    explicit RecordingDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
    void setDimmed(bool dimmed)
    {
        // An unchanged state skips the repaint, since this is called on every elapsed or level
        // change.
        if (m_dimmed == dimmed)
            return;
        m_dimmed = dimmed;
        update();
    }
    bool dimmed() const { return m_dimmed; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(Theme::systemRed(DarkPalette::isDark(palette())), m_dimmed ? 0.3 : 1.0));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    bool m_dimmed = false;
};

// A symbol knocked out of a filled disc, as the idle pane's microphone is drawn: the icon font has
// the microphone but not the disc around it.
class CircledSymbol final : public QWidget {
public:
    CircledSymbol(const QString& name, int diameterPx, const QColor& fill, QWidget* parent)
        : QWidget(parent), m_name(name), m_fill(fill)
    {
        setFixedSize(diameterPx, diameterPx);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Drawing into an offscreen pixmap first keeps DestinationOut from erasing the widget's
        // own background: the glyph punches a hole through the disc only. The pixmap is sized in
        // device pixels so its edges stay sharp on high-density screens.
        const qreal ratio = devicePixelRatioF();
        QPixmap disc(size() * ratio);
        disc.setDevicePixelRatio(ratio);
        disc.fill(Qt::transparent);
        {
            QPainter painter(&disc);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_fill);
            painter.drawEllipse(QRectF(QPointF(0, 0), QSizeF(size())));
            // The glyph takes 60 % of the diameter and is centred: a 64 px disc gets a 38.4 px
            // glyph inset 12.8 px on each side.
            const qreal glyphPx = width() * 0.6;
            // Only the glyph's alpha matters here: where it is opaque the disc is removed, so its
            // black colour never shows.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            painter.drawPixmap(QPointF((width() - glyphPx) / 2, (height() - glyphPx) / 2),
                               Icon::pixmap(m_name, glyphPx, Qt::black, ratio));
        }
        QPainter(this).drawPixmap(0, 0, disc);
    }

private:
    QString m_name;
    QColor m_fill;
};

// The 24 level bars of the recording pane, in a row 56 high. A new level eases the bars to their
// heights over 0.12 s; the pattern's step once a second alone moves them at once.
class MemoLevelBars final : public QWidget {
public:
    static constexpr int kBarWidthPx = 4;
    static constexpr int kGapPx = 3;
    static constexpr int kEaseMs = 120;

    explicit MemoLevelBars(QWidget* parent) : QWidget(parent), m_shown(PrepRecorderSheet::kBarCount, 0.0)
    {
        setObjectName(QStringLiteral("levelBars"));
        // Each bar is 4 px wide with a 3 px gap after it except the last, so n bars take n × 7 − 3
        // px.
        setFixedSize(PrepRecorderSheet::kBarCount * (kBarWidthPx + kGapPx) - kGapPx, 56);
        // Bars start at the resting pattern for zero time and zero level, so the first paint has
        // bars before any value arrives.
        for (int i = 0; i < PrepRecorderSheet::kBarCount; ++i)
            m_shown[i] = PrepRecorderSheet::barHeight(i, 0, 0);
    }
    void setValues(double elapsedSeconds, double level)
    {
        const bool levelMoved = level != m_level;
        m_elapsedSeconds = elapsedSeconds;
        m_level = level;
        // Any easing still running is stopped first, so two animations never write m_shown at
        // once.
        Motion::stop(m_easing);
        if (!levelMoved) {
            for (int i = 0; i < PrepRecorderSheet::kBarCount; ++i)
                m_shown[i] = PrepRecorderSheet::barHeight(i, m_elapsedSeconds, m_level);
            update();
            return;
        }
        // The start heights are copied from what is drawn now, so a level arriving mid-ease
        // continues from the bars' current heights rather than from their last targets. The lambda
        // reads m_elapsedSeconds and m_level on every frame, so the targets follow any time change
        // during the ease.
        const std::vector<double> from = m_shown;
        m_easing = Motion::run(this, kEaseMs, QEasingCurve(QEasingCurve::InOutQuad), [this, from](qreal p) {
            for (int i = 0; i < PrepRecorderSheet::kBarCount; ++i)
                m_shown[i] = from[i] + (PrepRecorderSheet::barHeight(i, m_elapsedSeconds, m_level) - from[i]) * p;
            update();
        });
    }
    // The height bar `index` is drawn at now.
    double shownHeight(int index) const { return m_shown[index]; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < PrepRecorderSheet::kBarCount; ++i) {
            const double height = m_shown[i];
            // Bars are centred vertically in the 56 px row; barHeight gives between 6 and 48 px,
            // so no bar reaches the edge.
            const QRectF bar(i * (kBarWidthPx + kGapPx), (this->height() - height) / 2, kBarWidthPx, height);
            Painting::capsule(painter, bar, Theme::green());
        }
    }

private:
    double m_elapsedSeconds = 0;
    double m_level = 0;
    std::vector<double> m_shown;
    QPointer<QVariantAnimation> m_easing;
};

} // namespace

PrepRecorderSheet::PrepRecorderSheet(AppState& state, QWidget* parent, qint64 maxSeconds)
    : SheetDialog(parent), m_state(state)
{
    // A dialog is a window of its own, which takes no palette from its parent: it takes the host's look.
    if (parent)
        setPalette(parent->palette());
    // The recorder is parented to the sheet, which the destructor relies on. maxSeconds caps the
    // memo and feeds the subtitle and the limit label.
    m_recorder = state.prepRecorders()->make(maxSeconds, this);

    setWindowTitle(tr("Voice memo"));
    setFixedWidth(kWidthPx);
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(22, 22, 22, 22);
    m_layout->setSpacing(18);
    m_layout->addWidget(makeHeader());

    // Whatever closes the sheet without using the transcript abandons the memo, so no microphone stays open
    // behind a closed sheet.
    connect(this, &SheetDialog::dismissed, this, [this] {
        m_recorder->cancel();
        m_editedTranscript.clear();
    });
    connect(m_recorder, &PrepRecorder::phaseChanged, this, [this](const PrepRecorderPhase& phase) {
        // Only a change of kind rebuilds the pane. A phase of the same kind with different text
        // leaves the current pane and its editor as they are.
        if (phase.kind != m_shownPane || !m_pane)
            showPane(phase);
    });
    connect(m_recorder, &PrepRecorder::elapsedSecondsChanged, this, &PrepRecorderSheet::updateRecordingPane);
    connect(m_recorder, &PrepRecorder::levelChanged, this, &PrepRecorderSheet::updateRecordingPane);
    connect(m_recorder, &PrepRecorder::capReachedChanged, this, [this](bool reached) {
        // Only the rising edge counts, and only while recording. A cap already reached when the
        // sheet opened (m_capWasReached starts from the recorder), or one reported again, stops
        // nothing twice.
        const bool turnedTrue = reached && !m_capWasReached;
        m_capWasReached = reached;
        if (turnedTrue && m_recorder->phase().is(PrepRecorderPhase::Kind::Recording))
            stopRecording();
    });
    // The first pane matches whatever phase the recorder is already in, rather than assuming idle.
    m_capWasReached = m_recorder->capReached();
    showPane(m_recorder->phase());
}

PrepRecorderSheet::~PrepRecorderSheet()
{
    // The recorder is a child: stop its microphone before the widgets it reports to are gone.
    disconnect(m_recorder, nullptr, this, nullptr);
    // With the sheet disconnected above, whatever cancel() emits no longer reaches this sheet's
    // slots while it is being torn down.
    m_recorder->cancel();
}

double PrepRecorderSheet::barHeight(int index, double elapsedSeconds, double level)
{
    // Each bar takes its phase from the fractional part of 0.37 × index, so neighbours differ, and
    // elapsedSeconds shifts every phase together. w runs from −0.1 to 1.0; its absolute value
    // scales a 42 px range, which itself runs from 15 % at silence to 100 % at level 1, on top of
    // 6 px. For bar 0 at time 0, w is 0.45: level 0 gives 6 + 0.45 × 42 × 0.15 ≈ 8.8 px, and level
    // 1 gives 24.9 px.
    const double p = 0.37 * index;
    const double f = p - std::floor(p);
    const double w = 0.55 * std::sin(2 * std::numbers::pi * f + elapsedSeconds) + 0.45;
    return 6 + std::abs(w) * 42 * (0.85 * level + 0.15);
}

QString PrepRecorderSheet::clockText(qint64 seconds)
{
    // Minutes are unpadded and seconds padded to two digits: 125 gives "2:05", 600 gives "10:00".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void PrepRecorderSheet::startRecording() { m_recorder->start(); }

void PrepRecorderSheet::stopRecording() { m_recorder->stopAndTranscribe(); }

void PrepRecorderSheet::abandon()
{
    // reject() emits dismissed(), which cancels the recorder.
    reject();
}

void PrepRecorderSheet::discardAndRecordAgain()
{
    // The edit is cleared before the reset, so the next finished pane starts from the new
    // transcript, not the old text.
    m_editedTranscript.clear();
    m_recorder->reset();
}

void PrepRecorderSheet::useTranscript(UseTranscriptMode mode)
{
    // Text that is empty once trimmed does nothing and the sheet stays open. Otherwise the brief's
    // context is set from the trimmed text before the sheet closes.
    const QString text = m_editedTranscript.trimmed();
    if (text.isEmpty())
        return;
    MeetingBrief* brief = m_state.brief();
    brief->setMeetingContext(contextWithMemo(brief->meetingContext(), text, mode));
    accept();
    // After closing, the edit and the recorder are reset, so nothing of this memo carries into the
    // next recording.
    m_editedTranscript.clear();
    m_recorder->reset();
}

void PrepRecorderSheet::showPane(const PrepRecorderPhase& phase)
{
    if (m_pane) {
        // The change may come from a click inside the old pane.
        m_pane->hide();
        // deleteLater waits for the event loop; hiding first takes the old pane off screen and out
        // of the layout's size count at once.
        m_pane->deleteLater();
    }
    m_shownPane = phase.kind;
    switch (phase.kind) {
    case PrepRecorderPhase::Kind::Idle: m_pane = makeIdlePane(); break;
    case PrepRecorderPhase::Kind::Recording: m_pane = makeRecordingPane(); break;
    case PrepRecorderPhase::Kind::Transcribing: m_pane = makeTranscribingPane(); break;
    case PrepRecorderPhase::Kind::Finished: m_pane = makeFinishedPane(phase.text); break;
    case PrepRecorderPhase::Kind::Failed: m_pane = makeFailedPane(phase.text); break;
    }
    m_layout->addWidget(m_pane);
    m_pane->show(); // counted by the layout now, not after a later pass
    fitHeight();
}

void PrepRecorderSheet::fitHeight()
{
    // activate() settles the layout now so the new pane's hints are counted. With wrapped labels,
    // the height is the one needed at the sheet's fixed width, margins included.
    m_layout->activate();
    const int height = m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(kWidthPx)
                                                      : m_layout->totalSizeHint().height();
    setFixedHeight(height);
}

QWidget* PrepRecorderSheet::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        new PlainLabel(tr("Voice memo"), Fonts::make(18, Fonts::Bold), DarkPalette::primary(palette()), header));
    auto* subtitle =
        new PlainLabel(tr("Brain-dump up to %1 seconds. We'll transcribe it and add it to the meeting brief.")
                           .arg(m_recorder->maxSeconds()),
                       Fonts::make(11), DarkPalette::secondary(palette()), header);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto* close = new QPushButton(header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFlat(true);
    close->setAutoDefault(false);
    close->setIcon(QIcon(Icon::pixmap(QStringLiteral("xmark.circle.fill"), 20, DarkPalette::secondary(palette()), 2.0)));
    close->setIconSize(QSize(20, 20));
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    close->setToolTip(tr("Close"));
    // In every phase the close button goes through reject() and dismissed(), which cancel the
    // recorder.
    connect(close, &QPushButton::clicked, this, &PrepRecorderSheet::abandon);
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

QWidget* PrepRecorderSheet::makeIdlePane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("idlePane"));
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(0, 10, 0, 10);
    stack->setSpacing(14);
    auto* symbol = new CircledSymbol(QStringLiteral("mic.fill"), 64, Theme::green(), pane);
    symbol->setObjectName(QStringLiteral("micSymbol"));
    stack->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* hint = new PlainLabel(tr("Tap Record and start speaking your context."), Fonts::make(12),
                                DarkPalette::secondary(palette()), pane);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    stack->addWidget(hint);
    // A click only starts the recorder; the pane changes once the recorder reports the Recording
    // phase.
    auto* record = makeButton(tr("Record"), QStringLiteral("circle.fill"), ButtonLook::Filled,
                              Theme::systemRed(DarkPalette::isDark(palette())), true, pane);
    record->setObjectName(QStringLiteral("recordButton"));
    connect(record, &QPushButton::clicked, this, &PrepRecorderSheet::startRecording);
    stack->addWidget(record);
    return pane;
}

QWidget* PrepRecorderSheet::makeRecordingPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("recordingPane"));
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(0, 6, 0, 6);
    stack->setSpacing(16);

    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(8);
    timeRow->addStretch();
    auto* dot = new RecordingDot(pane);
    dot->setObjectName(QStringLiteral("recordingDot"));
    // m_dot, m_timeLabel and m_bars are set together here, which lets updateRecordingPane cast and
    // use all three once the label exists.
    m_dot = dot;
    timeRow->addWidget(dot, 0, Qt::AlignVCenter);
    m_timeLabel = new PlainLabel({}, Fonts::make(38, Fonts::Semibold, FontDesign::Monospaced),
                                 DarkPalette::primary(palette()), pane);
    m_timeLabel->setObjectName(QStringLiteral("elapsedLabel"));
    timeRow->addWidget(m_timeLabel, 0, Qt::AlignVCenter);
    // The limit uses the same clock format: a 60-second cap shows "/ 1:00".
    auto* limit = new PlainLabel(QStringLiteral("/ ") + clockText(m_recorder->maxSeconds()),
                                 Fonts::make(12, Fonts::Regular, FontDesign::Monospaced),
                                 DarkPalette::secondary(palette()), pane);
    limit->setObjectName(QStringLiteral("limitLabel"));
    timeRow->addWidget(limit, 0, Qt::AlignVCenter);
    timeRow->addStretch();
    stack->addLayout(timeRow);

    auto* bars = new MemoLevelBars(pane);
    m_bars = bars;
    auto* barsRow = new QHBoxLayout;
    barsRow->setContentsMargins(0, 6, 0, 6);
    barsRow->addWidget(bars, 0, Qt::AlignCenter);
    stack->addLayout(barsRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* cancel = makeButton(tr("Cancel"), {}, ButtonLook::Bordered, {}, true, pane);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &PrepRecorderSheet::abandon);
    // "&&" shows a single ampersand, since a lone one would mark a keyboard shortcut.
    auto* stop = makeButton(tr("Stop && transcribe"), QStringLiteral("stop.fill"), ButtonLook::Filled, Theme::green(),
                            true, pane);
    stop->setObjectName(QStringLiteral("stopButton"));
    connect(stop, &QPushButton::clicked, this, &PrepRecorderSheet::stopRecording);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(stop, 1);
    stack->addLayout(buttons);
    // Time, dot and bars are filled at once, so the pane never shows an empty label before the
    // first elapsed signal.
    updateRecordingPane();
    return pane;
}

void PrepRecorderSheet::updateRecordingPane()
{
    // The elapsed and level signals arrive in every phase, but there is nothing to update until a
    // recording pane has been built.
    if (!m_timeLabel)
        return;
    const qint64 elapsed = m_recorder->elapsedSeconds();
    m_timeLabel->setText(clockText(elapsed));
    // Odd seconds dim the dot: 3 s is faint and 4 s full, which gives a one-second blink.
    static_cast<RecordingDot*>(m_dot.data())->setDimmed(elapsed % 2 != 0);
    static_cast<MemoLevelBars*>(m_bars.data())->setValues(double(elapsed), double(m_recorder->level()));
}

QWidget* PrepRecorderSheet::makeTranscribingPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("transcribingPane"));
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(0, 30, 0, 30);
    stack->setSpacing(14);
    auto* spinner = new QProgressBar(pane);
    spinner->setRange(0, 0); // busy: no amount to show
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 6);
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* title =
        new PlainLabel(tr("Transcribing your memo…"), Fonts::make(13), DarkPalette::secondary(palette()), pane);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);
    auto* note = new PlainLabel(tr("This takes 1-3 seconds with Deepgram, longer with on-device Whisper."),
                                Fonts::make(11), DarkPalette::secondary(palette()), pane);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    stack->addWidget(note);
    return pane;
}

QWidget* PrepRecorderSheet::makeFinishedPane(const QString& transcript)
{
    // An edit already made survives a rebuild of this pane. Only discard, use or dismissal clears
    // it, after which the recorder's transcript is taken afresh.
    if (m_editedTranscript.isEmpty())
        m_editedTranscript = transcript;
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("finishedPane"));
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new PlainLabel(tr("Transcript — edit if needed"), Fonts::make(11, Fonts::Semibold),
                                    DarkPalette::secondary(palette()), pane));

    auto* editor = new QPlainTextEdit(pane);
    editor->setObjectName(QStringLiteral("transcriptEditor"));
    editor->setFont(Fonts::make(13));
    editor->setPlainText(m_editedTranscript);
    editor->setFixedHeight(140);
    editor->setMinimumHeight(110);
    editor->setMaximumHeight(220);
    editor->document()->setDocumentMargin(8);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border-radius: 6px; }")
                              .arg(Theme::cssColor(DarkPalette::primary(palette())),
                                   Theme::cssColor(Theme::withOpacity(DarkPalette::secondary(palette()), 0.08))));
    // Each change copies the text out, so the edit stays with the sheet after the editor is
    // deleted with its pane.
    connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] { m_editedTranscript = editor->toPlainText(); });
    stack->addWidget(editor);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* append = makeButton(tr("Append to context"), QStringLiteral("plus.circle"), ButtonLook::Filled, Theme::green(),
                              true, pane);
    append->setObjectName(QStringLiteral("appendButton"));
    append->setDefault(true);
    // Append and Replace differ only in the mode passed to contextWithMemo.
    connect(append, &QPushButton::clicked, this, [this] { useTranscript(UseTranscriptMode::Append); });
    auto* replace = makeButton(tr("Replace context"), QStringLiteral("arrow.uturn.left"), ButtonLook::Bordered, {}, true,
                               pane);
    replace->setObjectName(QStringLiteral("replaceButton"));
    connect(replace, &QPushButton::clicked, this, [this] { useTranscript(UseTranscriptMode::Replace); });
    buttons->addWidget(append, 1);
    buttons->addWidget(replace, 1);
    stack->addLayout(buttons);

    auto* discard = makeButton(tr("Discard && record again"), {}, ButtonLook::Plain, {}, false, pane);
    discard->setObjectName(QStringLiteral("discardButton"));
    discard->setFont(Fonts::make(11));
    connect(discard, &QPushButton::clicked, this, &PrepRecorderSheet::discardAndRecordAgain);
    auto* discardRow = new QHBoxLayout;
    discardRow->setContentsMargins(0, 4, 0, 0);
    discardRow->addWidget(discard, 1);
    stack->addLayout(discardRow);
    return pane;
}

QWidget* PrepRecorderSheet::makeFailedPane(const QString& message)
{
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("failedPane"));
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(0, 20, 0, 20);
    stack->setSpacing(14);
    stack->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 36 * Theme::kSymbolScale,
                                     Theme::systemOrange(DarkPalette::isDark(palette())), pane),
                     0, Qt::AlignHCenter);
    // A message may hold an unbroken run (an address, a service's token) wider than the sheet: it
    // breaks inside it rather than running past both edges.
    auto* text = new WrapAnywhereLabel(message, pane);
    text->setObjectName(QStringLiteral("failureMessage"));
    text->setFont(Fonts::make(12));
    // Only the window-text colour is set, taken from the sheet's palette; the label's other colour
    // roles are left as they are.
    QPalette textPalette = text->palette();
    textPalette.setColor(QPalette::WindowText, DarkPalette::primary(palette()));
    text->setPalette(textPalette);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* textRow = new QHBoxLayout;
    textRow->setContentsMargins(16, 0, 16, 0);
    textRow->addWidget(text);
    stack->addLayout(textRow);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(12);
    buttons->addStretch();
    auto* close = makeButton(tr("Close"), {}, ButtonLook::Bordered, {}, false, pane);
    close->setObjectName(QStringLiteral("closeFailedButton"));
    // Close abandons the memo the same way as the header's close button.
    connect(close, &QPushButton::clicked, this, &PrepRecorderSheet::abandon);
    auto* retry = makeButton(tr("Try again"), {}, ButtonLook::Filled, Theme::systemBlue(DarkPalette::isDark(palette())),
                             false, pane);
    retry->setObjectName(QStringLiteral("tryAgainButton"));
    // Try again resets the recorder; the pane follows whatever phase it then reports.
    connect(retry, &QPushButton::clicked, this, [this] { m_recorder->reset(); });
    buttons->addWidget(close);
    buttons->addWidget(retry);
    buttons->addStretch();
    stack->addLayout(buttons);
    return pane;
}

} // namespace ostrevane
