/*
 * Runs the automatic cue loop: each utterance restarts a debounce timer, and its firing calls
 * maybeFire. maybeFire passes a chain of gates (shutdown, one request at a time, time since the
 * last request, new utterances, new window characters). It then sends the recent transcript window
 * with the cue prompt and hands each parsed cue to onSuggestion. The time gate schedules its own
 * retry through the same timer. The reply reader extracts a JSON object, decodes it strictly and
 * keeps only cues with a known kind and non-empty text; reword reuses that prompt and reader for a
 * single cue.
 */
#include "engine/cues/SuggestionEngine.h"

#include "engine/cues/Prompts.h"
#include "engine/llm/LanguageModel.h"
#include "engine/transcription/TranscriptStore.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>

#include <cmath>
#include <limits>

namespace ostrevane {

namespace {

const QString kTag = QStringLiteral("SuggestionEngine");
// This is the wait before retrying when a non-forced request finds one already out.
constexpr double kInFlightRetrySeconds = 2.5;
// This is the floor for any retry delay: a computed delay of 0.05 s still waits 0.2 s.
constexpr double kMinimumRetrySeconds = 0.2;
// Added to the remaining interval so the retry runs just after the time gate opens; maybeFire
// shows a worked delay.
constexpr double kRetrySlackSeconds = 0.15;
constexpr qsizetype kReplyExcerptChars = 200;
constexpr qsizetype kJsonExcerptChars = 300;

void log(const QString& text)
{
    consoleLine(kTag, text);
}

// Rounds to the nearest millisecond: 4.15 s gives 4150 ms.
Milliseconds toMilliseconds(double seconds)
{
    return Milliseconds(std::llround(seconds * 1000.0));
}

// A number the way a person writes a seconds figure: the shortest form that reads back the same,
// always with a decimal part ("25.0", "12.5").
QString shortestDecimal(double value)
{
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 25 prints as "25" and becomes "25.0"; 12.5 already has its point; exponent forms such as
    // "1e+21" and "nan" are left as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("nan")))
        text += QLatin1String(".0");
    return text;
}

QString neededText(const std::optional<std::int64_t>& needed)
{
    return needed ? QString::number(*needed) : QStringLiteral("never");
}

// The error as its value reads, for the log; only the description reaches the user.
QString errorText(const Error& error)
{
    return QStringLiteral("Error(domain: \"%1\", code: %2, description: \"%3\")")
        .arg(error.domain, QString::number(error.code), error.description);
}

// A line counts as a question when it ends in "?" once blanks and tabs are dropped; a trailing
// line feed is not dropped.
bool endsWithQuestionMark(const QString& text)
{
    // Walks back over trailing tabs and space separators: "Why? \t" ends in "?", while "Why?\n"
    // does not, because a line feed is neither a tab nor a space separator.
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text.at(end - 1);
        if (c != QLatin1Char('\t') && c.category() != QChar::Separator_Space)
            break;
        --end;
    }
    return end > 0 && text.at(end - 1) == QLatin1Char('?');
}

// A raw cue as decoded, before parseCues looks up its kind and trims it.
struct CueDTO {
    QString kind;
    QString text;
    std::optional<QString> script;
};

// Strict decoding of {"cues":[{"kind":…,"text":…,"script":…}]}: a missing required member or a
// member of the wrong type fails the whole reply. Unknown members are ignored.
std::optional<QList<CueDTO>> decodeWrapper(const QByteArray& json, QString& failure)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A parse failure records Qt's message and byte offset, which parseCues logs together with the
    // extracted text.
    if (parseError.error != QJsonParseError::NoError) {
        failure = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        failure = QStringLiteral("the top level is not an object");
        return std::nullopt;
    }
    const QJsonObject wrapper = document.object();
    const auto cuesIt = wrapper.constFind(QLatin1String("cues"));
    if (cuesIt == wrapper.constEnd()) {
        failure = QStringLiteral("missing member \"cues\"");
        return std::nullopt;
    }
    if (!cuesIt->isArray()) {
        failure = QStringLiteral("\"cues\" is not an array");
        return std::nullopt;
    }
    const QJsonArray elements = cuesIt->toArray();
    QList<CueDTO> cues;
    cues.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QString where = QStringLiteral("cues[%1]").arg(i);
        const QJsonValue element = elements.at(i);
        if (!element.isObject()) {
            failure = where + QStringLiteral(" is not an object");
            return std::nullopt;
        }
        const QJsonObject object = element.toObject();
        CueDTO cue;
        // kind and text get the same presence and string checks, and each is written into cue
        // through its pointer.
        for (const auto& [name, target] : {std::pair{QLatin1String("kind"), &cue.kind},
                                           std::pair{QLatin1String("text"), &cue.text}}) {
            const auto it = object.constFind(name);
            if (it == object.constEnd()) {
                failure = where + QStringLiteral(" lacks \"") + name + QLatin1Char('"');
                return std::nullopt;
            }
            if (!it->isString()) {
                failure = where + QLatin1Char('.') + name + QStringLiteral(" is not a string");
                return std::nullopt;
            }
            *target = it->toString();
        }
        const auto scriptIt = object.constFind(QLatin1String("script"));
        // A null script counts as absent, so {"script":null} passes; any other non-string value
        // fails the whole reply.
        if (scriptIt != object.constEnd() && !scriptIt->isNull()) {
            if (!scriptIt->isString()) {
                failure = where + QStringLiteral(".script is not a string");
                return std::nullopt;
            }
            cue.script = scriptIt->toString();
        }
        cues.append(std::move(cue));
    }
    return cues;
}

} // namespace

// The field order is debounce, minimum interval, question interval, new utterances, new characters
// and pull-back. Balanced waits 1.8 s after an utterance. It then needs 25 s since the last
// request (7 s when THEM's last line is a question), one new utterance and 120 new window
// characters.
SuggestionEngine::PaceRule SuggestionEngine::paceRule(SuggestionPace pace)
{
    constexpr double never = std::numeric_limits<double>::infinity();
    switch (pace) {
    case SuggestionPace::Frequent:
        return {Milliseconds(900), 8, 4, 1, 40, 4};
    case SuggestionPace::Balanced:
        return {Milliseconds(1800), 25, 7, 1, 120, 12.5};
    case SuggestionPace::Minimal:
        break;
    }
    // Minimal has no debounce and infinite intervals, so only a forced request ever gets past the
    // gates.
    return {std::nullopt, never, never, std::nullopt, std::nullopt, std::nullopt};
}

SuggestionEngine::SuggestionEngine(std::shared_ptr<LanguageModel> llm, TranscriptStore& transcript,
                                   std::optional<QString> sessionBrief, SuggestionPace pace, Callbacks callbacks,
                                   Clock& clock)
    : m_llm(std::move(llm)),
      m_transcript(transcript),
      m_sessionBrief(std::move(sessionBrief)),
      m_callbacks(std::move(callbacks)),
      m_clock(clock),
      m_pendingDebounce(clock),
      m_pace(pace)
{
    // Empty callbacks become no-ops, so maybeFire can call them without checks.
    if (!m_callbacks.onSuggestion)
        m_callbacks.onSuggestion = [](const Suggestion&) {};
    if (!m_callbacks.onError)
        m_callbacks.onError = [](const Error&) {};
}

SuggestionEngine::~SuggestionEngine() = default;

void SuggestionEngine::scheduleAfterUtterance()
{
    const PaceRule rule = paceRule(m_pace);
    // Minimal has no debounce, so an utterance starts nothing.
    if (m_isShutdown || !rule.debounce)
        return;
    startPending(*rule.debounce);
}

void SuggestionEngine::scheduleRetry(double delaySeconds)
{
    // A gate that can never pass (an infinite interval) has nothing to wait for.
    if (m_isShutdown || !std::isfinite(delaySeconds))
        return;
    // The isfinite check above also catches NaN. In Minimal before any request, the delay is
    // infinity minus infinity plus slack, which is NaN. Finite delays below 0.2 s are raised to
    // 0.2 s.
    startPending(toMilliseconds(std::max(delaySeconds, kMinimumRetrySeconds)));
}

void SuggestionEngine::startPending(Milliseconds delay)
{
    // The timer belongs to the engine, so destroying the engine or starting a newer wait cancels
    // it. Once it has fired, the request it started runs on: a newer utterance only replaces the
    // wait, never a request that is already out.
    m_pendingDebounce.start(delay, [this] { [[maybe_unused]] QCoro::Task<Outcome> detached = maybeFire(false); });
}

void SuggestionEngine::cancelPending()
{
    m_pendingDebounce.cancel();
}

QCoro::Task<SuggestionEngine::Outcome> SuggestionEngine::cueNow()
{
    // Cancelling first means no debounce or retry fires behind the manual request.
    cancelPending();
    co_return co_await maybeFire(true);
}

void SuggestionEngine::shutdown()
{
    // Set before cancelling. maybeFire and both schedulers check it, so nothing can rearm the
    // timer afterwards.
    m_isShutdown = true;
    cancelPending();
}

QCoro::Task<SuggestionEngine::Outcome> SuggestionEngine::maybeFire(bool force)
{
    if (m_isShutdown)
        co_return Outcome::Held;

    // The transcript store lives on this loop too and is read without suspending, so nothing can
    // interleave between this check and the setting of m_inFlight below: one request at a time.
    if (m_inFlight) {
        log(QStringLiteral("skip: in-flight"));
        // A forced request is not retried, and Minimal never retries on its own; the other paces
        // try again after 2.5 s.
        if (!force && m_pace != SuggestionPace::Minimal)
            scheduleRetry(kInFlightRetrySeconds);
        co_return Outcome::Busy;
    }

    const PaceRule rule = paceRule(m_pace);
    if (!force) {
        // With Balanced, THEM's last line "Budget?" picks min(7, 25) = 7 s; any other last line
        // keeps 25 s.
        double intervalSeconds = rule.minIntervalSeconds;
        const QList<Utterance>& utterances = m_transcript.utterances();
        if (!utterances.isEmpty() && utterances.last().speaker == Speaker::Them
            && endsWithQuestionMark(utterances.last().text))
            intervalSeconds = std::min(rule.questionIntervalSeconds, rule.minIntervalSeconds);

        // With no earlier request, the time since the last one counts as infinite, so the first
        // request passes the time gate.
        const double elapsedSeconds =
            m_lastFired ? std::chrono::duration<double>(m_clock.steadyNow() - *m_lastFired).count()
                        : std::numeric_limits<double>::infinity();
        // Worked delay: with a 7 s interval and 3.0 s elapsed, the retry comes after 7 − 3 + 0.15
        // = 4.15 s, that is 4150 ms.
        if (std::isinf(intervalSeconds) || elapsedSeconds < intervalSeconds) {
            log(QStringLiteral("skip: only ") + QString::number(elapsedSeconds, 'f', 1)
                + QStringLiteral("s since last (need ") + shortestDecimal(intervalSeconds)
                + QStringLiteral(") — retry scheduled"));
            scheduleRetry(intervalSeconds - elapsedSeconds + kRetrySlackSeconds);
            co_return Outcome::Held;
        }
    }

    // Forced requests reach this check too: an empty window yields NothingToAsk even for cueNow.
    const QString window = m_transcript.recentText(kTranscriptWindowSeconds);
    if (window.isEmpty()) {
        log(QStringLiteral("skip: empty transcript"));
        co_return Outcome::NothingToAsk;
    }
    const qsizetype windowChars = text::characterCount(window);

    if (!force) {
        // This counts utterances appended since the last request, not the window's size. These two
        // gates schedule no retry; the next utterance's debounce brings the engine back.
        const std::int64_t newUtterances = m_transcript.appendedCount() - m_lastFiredUtteranceCount;
        if (!rule.newUtterancesNeeded || newUtterances < *rule.newUtterancesNeeded) {
            log(QStringLiteral("skip: only ") + QString::number(newUtterances)
                + QStringLiteral(" new utterance(s) since last fire (need ") + neededText(rule.newUtterancesNeeded)
                + QLatin1Char(')'));
            co_return Outcome::Held;
        }
        // This is the growth of the window's character count since the last prompt. As old text
        // leaves the 240 s window, it can be small or negative even after new speech.
        const std::int64_t newChars = windowChars - m_lastFiredPromptChars;
        if (!rule.newCharactersNeeded || newChars < *rule.newCharactersNeeded) {
            log(QStringLiteral("skip: only +") + QString::number(newChars)
                + QStringLiteral(" chars since last fire (need ") + neededText(rule.newCharactersNeeded)
                + QLatin1Char(')'));
            co_return Outcome::Held;
        }
    }

    // All bookkeeping is done before the request, so a failed request still counts as the last one
    // for the time and novelty gates.
    m_inFlight = true;
    m_lastFired = m_clock.steadyNow();
    m_lastFiredUtteranceCount = m_transcript.appendedCount();
    m_lastFiredPromptChars = windowChars;
    log(QStringLiteral("firing LLM (transcript len=") + QString::number(windowChars) + QStringLiteral(" chars)"));

    // The frame owns the model for as long as the request runs: the session may drop the engine,
    // and the model with it, while the reply is on its way, and a reply whose client is gone never
    // resumes this frame.
    const QPointer<SuggestionEngine> self(this);
    const std::shared_ptr<LanguageModel> llm = m_llm;
    const Result<QString> reply = co_await llm->complete(buildCuePrompt(m_sessionBrief), window, kCueMaxTokens);
    // The engine went away while the reply was out; return without touching any member.
    if (!self)
        co_return Outcome::Held;

    if (!reply) {
        log(QStringLiteral("LLM error: ") + errorText(reply.error()));
        // The callback may destroy the engine, so self is checked again before m_inFlight is
        // cleared.
        m_callbacks.onError(reply.error());
        if (!self)
            co_return Outcome::Failed;
        m_inFlight = false;
        co_return Outcome::Failed;
    }

    const QString excerpt = text::characterPrefix(*reply, kReplyExcerptChars);
    log(QStringLiteral("LLM reply (first 200): ") + excerpt);
    const QList<ParsedCue> cues = parseCues(*reply);
    Outcome outcome = Outcome::Empty;
    if (!cues.isEmpty()) {
        // A shutdown during the request drops the cues and reports Held.
        outcome = m_isShutdown ? Outcome::Held : Outcome::Delivered;
        if (!m_isShutdown) {
            // All cues of one reply share one timestamp.
            const QDateTime timestamp = m_clock.wallNow();
            for (const ParsedCue& cue : cues) {
                m_callbacks.onSuggestion(Suggestion::make(cue.kind, cue.text, cue.script, timestamp));
                // Each callback may destroy the engine; any remaining cues are then dropped.
                if (!self)
                    co_return Outcome::Delivered;
            }
        }
    } else {
        log(QStringLiteral("no cues parsed (raw was: ") + excerpt + QLatin1Char(')'));
        // Pull-back: in Balanced an empty reply sets the last request 12.5 s into the past, so the
        // 25 s gate reopens 12.5 s from now instead of 25 s.
        if (rule.pullBackSeconds)
            m_lastFired = m_clock.steadyNow() - toMilliseconds(*rule.pullBackSeconds);
    }
    // This is cleared only after delivery, so a maybeFire started from within a callback sees
    // Busy.
    m_inFlight = false;
    co_return outcome;
}

QCoro::Task<std::optional<Suggestion>> SuggestionEngine::reword(Suggestion suggestion)
{
    // Only the clock is used after the reply arrives; it outlives the engine. The model stays
    // owned by the frame until its reply is in.
    Clock* clock = &m_clock;
    const std::shared_ptr<LanguageModel> llm = m_llm;
    const Result<QString> reply =
        co_await llm->complete(buildCuePrompt(m_sessionBrief), rewordRequest(suggestion), kRewordMaxTokens);
    if (!reply) {
        log(QStringLiteral("reword failed: ") + errorText(reply.error()));
        co_return std::nullopt;
    }
    // The cue system prompt makes the reply take the shape parseCues reads. The first usable cue
    // is kept, and its kind comes from the reply, not from suggestion.
    const QList<ParsedCue> cues = parseCues(*reply);
    if (cues.isEmpty())
        co_return std::nullopt;
    const ParsedCue& cue = cues.first();
    co_return Suggestion::make(cue.kind, cue.text, cue.script, clock->wallNow());
}

QString SuggestionEngine::extractJSON(const QString& reply)
{
    return text::extractJsonObject(reply);
}

QList<SuggestionEngine::ParsedCue> SuggestionEngine::parseCues(const QString& reply)
{
    // Prose or a fence around the object is stripped first; whatever text::extractJsonObject
    // returns is then decoded strictly.
    const QString json = extractJSON(reply);
    QString failure;
    const std::optional<QList<CueDTO>> decoded = decodeWrapper(json.toUtf8(), failure);
    if (!decoded) {
        log(QStringLiteral("JSON parse failed: ") + failure + QStringLiteral(". Extracted JSON: ")
            + text::characterPrefix(json, kJsonExcerptChars));
        // Any decode failure discards the whole reply, including cues that decoded before the
        // failing one.
        return {};
    }
    QList<ParsedCue> cues;
    cues.reserve(decoded->size());
    for (const CueDTO& dto : *decoded) {
        const std::optional<CueKind> kind = cueKindFromRaw(dto.kind);
        // Per cue the rules are lenient: an unknown kind or blank text drops only that cue, and a
        // blank script becomes absent.
        if (!kind)
            continue;
        QString cueText = text::trimmed(dto.text);
        if (cueText.isEmpty())
            continue;
        std::optional<QString> script;
        if (dto.script) {
            QString trimmedScript = text::trimmed(*dto.script);
            if (!trimmedScript.isEmpty())
                script = std::move(trimmedScript);
        }
        cues.append(ParsedCue{*kind, std::move(cueText), std::move(script)});
    }
    return cues;
}

QString SuggestionEngine::rewordRequest(const Suggestion& suggestion)
{
    // Every kind other than Question is described to the model as a talking point.
    const QString kindWord =
        suggestion.kind == CueKind::Question ? QStringLiteral("question") : QStringLiteral("talking point");
    QString request = QStringLiteral("Rephrase the following ") + kindWord
        + QStringLiteral(" differently while preserving its intent. The new wording should be noticeably distinct "
                         "(different angle / different opener / different verb).\n\nOriginal cue: \"")
        + suggestion.text + QStringLiteral("\"\n");
    if (suggestion.script)
        request += QStringLiteral("Original script: \"") + *suggestion.script + QStringLiteral("\"\n");
    // The JSON template repeats the original kind, but parseCues accepts whatever kind the reply
    // carries.
    request += QStringLiteral("\nReturn ONE cue in the same JSON shape you normally use:\n{\"cues\":[{\"kind\":\"")
        + rawValue(suggestion.kind)
        + QStringLiteral("\",\"text\":\"<new short cue>\",\"script\":\"<new speakable sentence, optional>\"}]}");
    return request;
}

} // namespace ostrevane
