#include "app/core/AppState.h"

#include "engine/MeetingPipeline.h"
#include "engine/cues/Prompts.h"
#include "engine/cues/SuggestionEngine.h"
#include "platform/Text.h"

#include <QStringList>

#include <algorithm>

namespace ostrevane {

namespace {

// How much of the transcript a typed question carries, and how long its answer may be.
constexpr qsizetype kQuestionContextUtterances = 250;
constexpr int kAnswerMaxTokens = 350;
constexpr Milliseconds kToastDuration{1600};

// Pinned panels open in a row leftwards from the right edge of the screen, clear of the HUD's column,
// alternately a little lower so neighbours stay apart.
constexpr qreal kPinnedRightClearancePt = 20 + 380 + 14;
constexpr qreal kPinnedStepPt = PinnedCueWindow::kWidth + 14;
constexpr qreal kPinnedLeftMarginPt = 12;
constexpr qreal kPinnedBelowTopPt = 280;
constexpr qreal kPinnedOddDropPt = 18;

QList<Suggestion> withoutID(QList<Suggestion> suggestions, const QUuid& id)
{
    suggestions.removeIf([&](const Suggestion& s) { return s.id == id; });
    return suggestions;
}

QCoro::Task<> answerQuestion(QPointer<AppState> self, std::shared_ptr<LanguageModel> client,
                             std::optional<QString> brief, QString user, QString question)
{
    const Result<QString> reply = co_await client->complete(buildAskPrompt(brief), user, kAnswerMaxTokens);
    if (!self)
        co_return;
    if (!reply) {
        self->setLastError(QStringLiteral("Couldn't answer that: ") + reply.error().description);
        self->setIsAsking(false);
        co_return;
    }
    const QString answer = text::trimmed(*reply);
    if (!answer.isEmpty()) {
        QList<Suggestion> suggestions = self->suggestions();
        suggestions.prepend(
            Suggestion::make(CueKind::Answer, answer, std::nullopt, self->clock().wallNow(), question));
        self->setSuggestions(suggestions);
    }
    self->setIsAsking(false);
}

// Holds the pipeline: the engine and its language model must outlive the request, even past a stop.
QCoro::Task<> requestCueNow(std::shared_ptr<MeetingPipeline> pipeline)
{
    co_await pipeline->suggestionEngine().cueNow();
}

QCoro::Task<> rewordCue(QPointer<AppState> self, std::shared_ptr<MeetingPipeline> pipeline, Suggestion original)
{
    const std::optional<Suggestion> reworded = co_await pipeline->suggestionEngine().reword(original);
    if (!self)
        co_return;
    QSet<QUuid> ids = self->rewordingIDs();
    ids.remove(original.id);
    self->setRewordingIDs(ids);
    if (!reworded)
        co_return;

    // The card may have moved meanwhile: into a pinned panel, or away altogether.
    QList<Suggestion> suggestions = self->suggestions();
    const auto inList = std::find_if(suggestions.begin(), suggestions.end(),
                                     [&](const Suggestion& s) { return s.id == original.id; });
    if (inList != suggestions.end()) {
        *inList = *reworded;
        self->setSuggestions(suggestions);
        co_return;
    }
    QHash<QUuid, Suggestion> pinned = self->pinnedSuggestions();
    for (auto entry = pinned.begin(); entry != pinned.end(); ++entry) {
        if (entry.value().id == original.id) {
            // The panel stays under the id it was pinned with and shows the new text.
            entry.value() = *reworded;
            self->setPinnedSuggestions(pinned);
            co_return;
        }
    }
}

} // namespace

// --- Cue and question actions ---

void AppState::askQuestion(const QString& question)
{
    const QString trimmedQuestion = text::trimmed(question);
    if (trimmedQuestion.isEmpty() || m_isAsking || !canAsk())
        return;

    std::shared_ptr<LanguageModel> client = m_languageModelFactoryForTesting
        ? m_languageModelFactoryForTesting(m_suggestionModelID)
        : makeLLMClient(m_suggestionModelID);
    if (!client) {
        setLastError(QStringLiteral("Couldn't initialise the model for your question."));
        return;
    }
    setIsAsking(true);

    QStringList lines;
    const qsizetype first = std::max<qsizetype>(0, m_transcript.size() - kQuestionContextUtterances);
    for (qsizetype i = first; i < m_transcript.size(); ++i)
        lines.append(transcriptLine(m_transcript[i].speaker, m_transcript[i].text));
    const QString user = QStringLiteral("TRANSCRIPT SO FAR:\n")
        + (lines.isEmpty() ? QStringLiteral("(nothing has been said yet)") : lines.join(QLatin1Char('\n')))
        + QStringLiteral("\n\nMY QUESTION: ") + trimmedQuestion;

    answerQuestion(QPointer<AppState>(this), std::move(client), meetingBrief(), user, trimmedQuestion);
}

void AppState::cueNow()
{
    if (!m_pipeline)
        return;
    requestCueNow(m_pipeline);
}

void AppState::copyCue(const Suggestion& suggestion)
{
    // The argument may live in a list changed below.
    const Suggestion copied = suggestion;
    m_desktop->copyText(copied.copyText());
    setSuggestions(withoutID(m_suggestions, copied.id));
    unpin(copied.id);
    showToast(QStringLiteral("Copied to clipboard"));
}

void AppState::dismiss(const QUuid& id)
{
    const QUuid dismissed = id;
    setSuggestions(withoutID(m_suggestions, dismissed));
    unpin(dismissed);
}

void AppState::reword(const Suggestion& suggestion)
{
    if (!m_pipeline || m_rewordingIDs.contains(suggestion.id))
        return;
    QSet<QUuid> ids = m_rewordingIDs;
    ids.insert(suggestion.id);
    setRewordingIDs(ids);
    rewordCue(QPointer<AppState>(this), m_pipeline, suggestion);
}

void AppState::showToast(const QString& text)
{
    setHudToast(text);
    // Starting again cancels the older notice's clearing; the timer dies with this state.
    m_toastTimer.start(kToastDuration, [this] { setHudToast(std::nullopt); });
}

void AppState::openLastPDF()
{
    if (m_lastSavedPDF)
        m_desktop->openFile(*m_lastSavedPDF);
}

void AppState::clearSession()
{
    setTranscript({});
    setSuggestions({});
    setTranslations({});
    unpinAll();
    setLastError(std::nullopt);
    setLastSavedSession(std::nullopt);
    setLastSavedPDF(std::nullopt);
    setLastSummary(std::nullopt);
    // A running session's elapsed time counts again from now.
    m_sessionStartedAt = m_isRunning ? std::optional<QDateTime>(m_clock->wallNow()) : std::nullopt;
    if (m_isRunning)
        formatElapsed(); // shows 00:00 now rather than at the next tick
    else
        setStatus(QStringLiteral("Idle"));
}

// --- Pinned cues ---

void AppState::pin(const Suggestion& suggestion)
{
    const Suggestion pinned = suggestion;
    if (const auto open = m_pinnedControllers.find(pinned.id); open != m_pinnedControllers.end()) {
        if (open->second)
            open->second->raise();
        return;
    }
    const QPointF origin = nextPinnedOrigin();
    std::unique_ptr<PinnedCueWindow> window;
    if (m_pinnedWindows)
        window = m_pinnedWindows->make(pinned, *this, origin);
    if (window) {
        window->show();
        window->raise();
    }
    // Without a window the entry is still kept, so both maps always have the same keys.
    m_pinnedControllers.insert_or_assign(pinned.id, std::move(window));
    QHash<QUuid, Suggestion> suggestions = m_pinnedSuggestions;
    suggestions.insert(pinned.id, pinned);
    setPinnedSuggestions(suggestions);
    setSuggestions(withoutID(m_suggestions, pinned.id));
}

void AppState::unpin(const QUuid& id)
{
    const QUuid key = id; // may belong to the panel destroyed below
    // Out of the map before closing, so a close that calls back in finds nothing left to do.
    auto node = m_pinnedControllers.extract(key);
    if (!node.empty() && node.mapped())
        node.mapped()->close();
    if (m_pinnedSuggestions.contains(key)) {
        QHash<QUuid, Suggestion> suggestions = m_pinnedSuggestions;
        suggestions.remove(key);
        setPinnedSuggestions(suggestions);
    }
}

void AppState::unpinAll()
{
    std::map<QUuid, std::unique_ptr<PinnedCueWindow>> closing;
    closing.swap(m_pinnedControllers);
    for (auto& [id, window] : closing) {
        if (window)
            window->close();
    }
    setPinnedSuggestions({});
}

QPointF AppState::nextPinnedOrigin() const
{
    const std::optional<QRectF> visible =
        m_pinnedWindows ? m_pinnedWindows->mainScreenVisibleFrame() : std::optional<QRectF>();
    if (!visible)
        return QPointF(0, 0);
    // Design coordinates: y grows upwards, so the top edge is y + height.
    const qreal minX = visible->x();
    const qreal maxX = visible->x() + visible->width();
    const qreal maxY = visible->y() + visible->height();
    const auto open = static_cast<qreal>(m_pinnedControllers.size());
    qreal x = maxX - kPinnedRightClearancePt - PinnedCueWindow::kWidth - kPinnedStepPt * open;
    if (x <= minX + kPinnedLeftMarginPt)
        x = minX + kPinnedLeftMarginPt;
    qreal y = maxY - kPinnedBelowTopPt;
    if (m_pinnedControllers.size() % 2 == 1)
        y -= kPinnedOddDropPt;
    return QPointF(x, y);
}

void AppState::rebuildPinnedCues()
{
    struct Kept {
        Suggestion suggestion;
        std::optional<QRectF> frame;
    };
    std::vector<Kept> kept;
    for (const auto& [id, window] : m_pinnedControllers) {
        std::optional<Suggestion> shown;
        if (const auto value = m_pinnedSuggestions.constFind(id); value != m_pinnedSuggestions.cend())
            shown = value.value();
        else if (window)
            shown = window->suggestion();
        if (!shown)
            continue;
        kept.push_back({*shown, window ? window->frame() : std::nullopt});
    }

    std::map<QUuid, std::unique_ptr<PinnedCueWindow>> closing;
    closing.swap(m_pinnedControllers);
    for (auto& [id, window] : closing) {
        if (window)
            window->close();
    }
    closing.clear();
    setPinnedSuggestions({});

    for (const Kept& entry : kept) {
        pin(entry.suggestion);
        if (!entry.frame)
            continue;
        const auto made = m_pinnedControllers.find(entry.suggestion.id);
        if (made != m_pinnedControllers.end() && made->second)
            made->second->setFrame(*entry.frame);
    }
}

} // namespace ostrevane
