#include "core/CueBoard.h"

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/CueListModel.h"
#include "core/MeetingBrief.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "engine/MeetingPipeline.h"
#include "engine/SessionFactory.h"
#include "engine/cues/Prompts.h"
#include "engine/cues/SuggestionEngine.h"
#include "platform/Text.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace ostrevane {

namespace {

// How much of the transcript a typed question carries, and how long its answer may be.
constexpr qsizetype kQuestionContextUtterances = 250;
constexpr int kAnswerMaxTokens = 350;
constexpr Milliseconds kToastDuration{1600};

// Where pinned panels open. The n-th open panel's usual place is a row leftwards from the right edge of the
// visible frame: the first at 754 pt (20 + 380 + 14 + the panel's width) from it, each further one a step of
// 354 pt (the width and a 14-pt gap) further left but never closer than 12 pt to the left edge, its top
// 280 pt below the visible frame's top and 18 pt lower for every odd count. Those constants do not know
// where the HUDs are, and the HUD (440 pt wide, 20 pt from the right edge) reaches into the first place:
// so a place that covers a HUD panel on screen (its frame as it is now) or another pinned panel is
// skipped, one step further left at a time, and when the left edge is reached the search goes on a row
// lower (14 pt below the lowest panel in the way), from the usual place's x again. When nothing is free
// above the bottom of the visible frame that way, the clear place nearest the usual one is taken, and with
// none, the usual place.
constexpr qreal kPinnedRightClearancePt = 20 + 380 + 14;
constexpr qreal kPinnedGapPt = 14;
constexpr qreal kPinnedStepPt = PinnedCueWindow::kWidth + kPinnedGapPt;
constexpr qreal kPinnedLeftMarginPt = 12;
constexpr qreal kPinnedBelowTopPt = 280;
constexpr qreal kPinnedOddDropPt = 18;

// The place for a pinned panel of `size` nearest `usual` that lies on `visible` (no nearer its left edge than
// `leftLimit`) and covers nothing in `inTheWay`: beside, above or below one of them, or at an edge.
std::optional<QPointF> nearestClearPinnedPlace(const QRectF& visible, QPointF usual, QSizeF size,
                                               const std::vector<QRectF>& inTheWay, qreal leftLimit)
{
    std::vector<qreal> xs{usual.x(), leftLimit, visible.right() - size.width()};
    std::vector<qreal> ys{usual.y(), visible.y(), visible.bottom() - size.height()};
    for (const QRectF& other : inTheWay) {
        xs.push_back(other.left() - kPinnedGapPt - size.width());
        xs.push_back(other.right() + kPinnedGapPt);
        ys.push_back(other.top() - kPinnedGapPt - size.height());
        ys.push_back(other.bottom() + kPinnedGapPt);
    }
    std::optional<QPointF> best;
    qreal bestDistance = std::numeric_limits<qreal>::infinity();
    for (const qreal x : xs) {
        for (const qreal y : ys) {
            const QRectF candidate(QPointF(x, y), size);
            if (x < leftLimit || candidate.right() > visible.right() || y < visible.y() ||
                candidate.bottom() > visible.bottom())
                continue;
            if (std::any_of(inTheWay.begin(), inTheWay.end(), [&](const QRectF& other) { return candidate.intersects(other); }))
                continue;
            const QPointF offset = candidate.topLeft() - usual;
            const qreal distance = offset.x() * offset.x() + offset.y() * offset.y();
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate.topLeft();
            }
        }
    }
    return best;
}

// Owns its client: the answer may come after the board is gone, and the client must outlive the request.
QCoro::Task<> answerQuestion(QPointer<CueBoard> board, std::shared_ptr<LanguageModel> client,
                             std::optional<QString> brief, QString user,
                             std::function<void(CueBoard&, const Result<QString>&)> finish)
{
    const Result<QString> reply = co_await client->complete(buildAskPrompt(brief), user, kAnswerMaxTokens);
    if (board)
        finish(*board, reply);
}

// Holds the pipeline: the engine and its language model must outlive the request, even past a stop.
QCoro::Task<> requestCueNow(QPointer<CueBoard> board, std::shared_ptr<MeetingPipeline> pipeline)
{
    const SuggestionEngine::Outcome outcome = co_await pipeline->suggestionEngine().cueNow();
    // A press that brings nothing still answers: the cues of a delivered request show for themselves,
    // a failure shows as the session's error, a request already out brings its own cues.
    if (!board)
        co_return;
    if (outcome == SuggestionEngine::Outcome::Empty)
        board->showNotice(QStringLiteral("No cue right now: nothing new stood out"));
    else if (outcome == SuggestionEngine::Outcome::NothingToAsk)
        board->showNotice(QStringLiteral("Nothing said yet to suggest from"));
}

QCoro::Task<> rewordCue(QPointer<CueBoard> board, std::shared_ptr<MeetingPipeline> pipeline, Suggestion original,
                        std::function<void(CueBoard&, const std::optional<Suggestion>&)> finish)
{
    const std::optional<Suggestion> reworded = co_await pipeline->suggestionEngine().reword(original);
    if (board)
        finish(*board, reworded);
}

} // namespace

CueBoard::CueBoard(CueBoardInputs inputs, QObject* parent)
    : QObject(parent), m_in(std::move(inputs)), m_toastTimer(m_in.clock)
{
    connect(&m_in.transcript, &QAbstractItemModel::rowsInserted, this, &CueBoard::canAskChanged);
    connect(&m_in.transcript, &QAbstractItemModel::rowsRemoved, this, &CueBoard::canAskChanged);
    connect(&m_in.session, &SessionController::isRunningChanged, this, &CueBoard::canAskChanged);
    // The pins belong to the session shown: a new session or a clear closes them.
    connect(&m_in.session, &SessionController::sessionCleared, this, &CueBoard::unpinAll);
    connect(&m_in.session, &SessionController::sessionCleared, this, &CueBoard::dismissQuestionError);
}

CueBoard::~CueBoard() = default;

void CueBoard::unpinAllWithoutNotice()
{
    std::map<QUuid, std::unique_ptr<PinnedCueWindow>> closing;
    closing.swap(m_pinnedControllers);
    for (auto& [id, window] : closing) {
        if (window)
            window->close();
    }
}

bool CueBoard::canAsk() const
{
    return m_in.session.isRunning() || !m_in.transcript.isEmpty();
}

void CueBoard::setRewordingIDs(const QSet<QUuid>& value)
{
    m_rewordingIDs = value;
    emit rewordingIDsChanged();
}

void CueBoard::setPinnedSuggestions(const QHash<QUuid, Suggestion>& value)
{
    m_pinnedSuggestions = value;
    emit pinnedSuggestionsChanged();
}

void CueBoard::setIsAsking(bool value)
{
    m_isAsking = value;
    emit isAskingChanged();
}

void CueBoard::setHudToast(const std::optional<QString>& value)
{
    m_hudToast = value;
    emit hudToastChanged();
}

// --- Questions and cue actions ---

void CueBoard::askQuestion(const QString& question)
{
    const QString trimmedQuestion = text::trimmed(question);
    if (trimmedQuestion.isEmpty() || m_isAsking || !canAsk())
        return;

    setQuestionError(std::nullopt);
    std::shared_ptr<LanguageModel> client =
        m_in.factory->makeLanguageModel(m_in.settings.suggestionModelID(), m_in.keys.snapshot());
    if (!client) {
        questionFailed(QStringLiteral("Couldn't initialise the model for your question."));
        return;
    }
    setIsAsking(true);

    const QList<Utterance>& transcript = m_in.transcript.items();
    QStringList lines;
    const qsizetype first = std::max<qsizetype>(0, transcript.size() - kQuestionContextUtterances);
    for (qsizetype i = first; i < transcript.size(); ++i)
        lines.append(transcriptLine(transcript[i].speaker, transcript[i].text));
    const QString user = QStringLiteral("TRANSCRIPT SO FAR:\n")
        + (lines.isEmpty() ? QStringLiteral("(nothing has been said yet)") : lines.join(QLatin1Char('\n')))
        + QStringLiteral("\n\nMY QUESTION: ") + trimmedQuestion;

    answerQuestion(QPointer<CueBoard>(this), std::move(client), m_in.brief.meetingBrief(), user,
                   [trimmedQuestion](CueBoard& board, const Result<QString>& reply) {
                       board.finishAnswer(trimmedQuestion, reply);
                   });
}

void CueBoard::setQuestionError(const std::optional<Error>& value)
{
    if (value == m_questionError)
        return;
    m_questionError = value;
    emit questionErrorChanged();
}

void CueBoard::questionFailed(const QString& description)
{
    const Error error = SessionController::sessionError(SessionController::QuestionFailed, description);
    setQuestionError(error);
    if (m_in.reportError)
        m_in.reportError(error);
}

void CueBoard::finishAnswer(const QString& question, const Result<QString>& reply)
{
    if (!reply) {
        questionFailed(QStringLiteral("Couldn't answer that: ") + reply.error().description);
        setIsAsking(false);
        return;
    }
    const QString answer = text::trimmed(*reply);
    if (!answer.isEmpty())
        m_in.suggestions.prepend(Suggestion::make(CueKind::Answer, answer, std::nullopt, m_in.clock.wallNow(), question));
    setIsAsking(false);
}

void CueBoard::cueNow()
{
    if (const std::shared_ptr<MeetingPipeline>& pipeline = m_in.session.pipeline())
        requestCueNow(QPointer<CueBoard>(this), pipeline);
}

void CueBoard::copyCue(const Suggestion& suggestion)
{
    // The argument may live in a list changed below.
    const Suggestion copied = suggestion;
    m_in.desktop.copyText(copied.copyText());
    m_in.suggestions.removeID(copied.id);
    unpin(copied.id);
    showToast(QStringLiteral("Copied to clipboard"));
}

void CueBoard::dismiss(const QUuid& id)
{
    const QUuid dismissed = id;
    m_in.suggestions.removeID(dismissed);
    unpin(dismissed);
}

void CueBoard::reword(const Suggestion& suggestion)
{
    const std::shared_ptr<MeetingPipeline>& pipeline = m_in.session.pipeline();
    if (!pipeline || m_rewordingIDs.contains(suggestion.id))
        return;
    QSet<QUuid> ids = m_rewordingIDs;
    ids.insert(suggestion.id);
    setRewordingIDs(ids);
    rewordCue(QPointer<CueBoard>(this), pipeline, suggestion,
              [original = suggestion](CueBoard& board, const std::optional<Suggestion>& reworded) {
                  board.finishReword(original, reworded);
              });
}

void CueBoard::finishReword(const Suggestion& original, const std::optional<Suggestion>& reworded)
{
    QSet<QUuid> ids = m_rewordingIDs;
    ids.remove(original.id);
    setRewordingIDs(ids);
    if (!reworded)
        return;

    // The card may have moved meanwhile: into a pinned panel, or away altogether.
    CueListModel& list = m_in.suggestions;
    if (const int row = list.rowOf(original.id); row >= 0) {
        list.replaceAt(row, *reworded);
        return;
    }
    for (auto entry = m_pinnedSuggestions.begin(); entry != m_pinnedSuggestions.end(); ++entry) {
        if (entry.value().id == original.id) {
            // The panel stays under the id it was pinned with and shows the new text.
            QHash<QUuid, Suggestion> pinned = m_pinnedSuggestions;
            pinned[entry.key()] = *reworded;
            setPinnedSuggestions(pinned);
            return;
        }
    }
}

void CueBoard::showToast(const QString& text)
{
    show(text, false);
}

void CueBoard::showNotice(const QString& text)
{
    show(text, true);
}

void CueBoard::show(const QString& text, bool notice)
{
    m_hudToastIsNotice = notice;
    setHudToast(text);
    // Starting again cancels the older notice's clearing; the timer dies with this board.
    m_toastTimer.start(kToastDuration, [this] { setHudToast(std::nullopt); });
}

void CueBoard::openLastPDF(std::function<void(const QString&)> onNotOpened)
{
    if (const std::optional<QString>& pdf = m_in.session.lastSavedPDF())
        m_in.desktop.openFile(*pdf, std::move(onNotOpened));
}

// --- Pinned cues ---

void CueBoard::pin(const Suggestion& suggestion)
{
    const Suggestion pinned = suggestion;
    if (const auto open = m_pinnedControllers.find(pinned.id); open != m_pinnedControllers.end()) {
        if (open->second)
            open->second->raise();
        return;
    }
    const QPointF origin = nextPinnedOrigin();
    std::unique_ptr<PinnedCueWindow> window;
    if (m_in.makePinnedWindow)
        window = m_in.makePinnedWindow(pinned, origin);
    if (window) {
        window->show();
        window->raise();
    }
    // Without a window the entry is still kept, so both maps always have the same keys.
    m_pinnedControllers.insert_or_assign(pinned.id, std::move(window));
    QHash<QUuid, Suggestion> suggestions = m_pinnedSuggestions;
    suggestions.insert(pinned.id, pinned);
    setPinnedSuggestions(suggestions);
    m_in.suggestions.removeID(pinned.id);
}

void CueBoard::unpin(const QUuid& id)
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

void CueBoard::unpinAll()
{
    unpinAllWithoutNotice();
    setPinnedSuggestions({});
}

QPointF CueBoard::nextPinnedOrigin() const
{
    const std::optional<QRectF> visible = m_in.pinnedScreenFrame ? m_in.pinnedScreenFrame() : std::nullopt;
    if (!visible)
        return QPointF(0, 0);
    // Design coordinates: y grows upwards, so the top edge is y + height.
    const qreal minX = visible->x();
    const qreal maxX = visible->x() + visible->width();
    const qreal maxY = visible->y() + visible->height();
    const qreal leftLimit = minX + kPinnedLeftMarginPt;
    const auto open = static_cast<qreal>(m_pinnedControllers.size());
    const qreal usualX = std::max(leftLimit, maxX - kPinnedRightClearancePt - PinnedCueWindow::kWidth - kPinnedStepPt * open);
    const qreal usualY = maxY - kPinnedBelowTopPt - (m_pinnedControllers.size() % 2 == 1 ? kPinnedOddDropPt : 0);

    std::vector<QRectF> inTheWay = m_in.framesToKeepClear ? m_in.framesToKeepClear() : std::vector<QRectF>();
    for (const auto& [id, window] : m_pinnedControllers) {
        if (const std::optional<QRectF> frame = window ? window->frame() : std::nullopt)
            inTheWay.push_back(*frame);
    }
    const QSizeF size(PinnedCueWindow::kWidth, PinnedCueWindow::kHeight);
    QPointF place(usualX, usualY);
    // The lowest bottom edge of what was in the way in this row (set as soon as anything was).
    qreal rowBottom = std::numeric_limits<qreal>::infinity();
    while (place.y() >= visible->y()) {
        const QRectF candidate(place, size);
        bool blocked = false;
        for (const QRectF& other : inTheWay) {
            if (candidate.intersects(other)) {
                blocked = true;
                rowBottom = std::min(rowBottom, other.y());
            }
        }
        if (!blocked)
            return place;
        if (place.x() > leftLimit) {
            place.setX(std::max(leftLimit, place.x() - kPinnedStepPt));
        } else {
            place = QPointF(usualX, rowBottom - kPinnedGapPt - PinnedCueWindow::kHeight);
            rowBottom = std::numeric_limits<qreal>::infinity();
        }
    }
    // Each row met something that reaches further down than the room below it (the control window): the
    // clear place nearest the usual one instead.
    if (const std::optional<QPointF> nearest =
            nearestClearPinnedPlace(*visible, QPointF(usualX, usualY), size, inTheWay, leftLimit))
        return *nearest;
    return QPointF(usualX, usualY);
}

void CueBoard::rebuildPinnedCues()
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

    unpinAllWithoutNotice();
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
