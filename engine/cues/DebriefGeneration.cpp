/*
 * Builds the end-of-session debrief: the transcript is flattened to one labelled line per
 * utterance, sent with the debrief system prompt to the language model, and the reply is decoded
 * into a SessionSummary. Each step that fails logs and returns its own Error, and nothing after it
 * runs.
 */
#include "engine/cues/DebriefGeneration.h"

#include "engine/cues/Prompts.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QStringList>

namespace ostrevane {

namespace {
constexpr int kDebriefMaxTokens = 2000;
constexpr qsizetype kRawExcerptCharacters = 300;
} // namespace

QCoro::Task<Result<SessionSummary>> generateSummary(QList<Utterance> transcript, LanguageModel& model,
                                                    QString language, std::optional<QString> brief)
{
    QStringList lines;
    lines.reserve(transcript.size());
    for (const Utterance& utterance : transcript)
        lines.append(transcriptLine(utterance.speaker, utterance.text));
    const QString transcriptText = lines.join(QLatin1Char('\n'));
    // With no utterances the joined text is empty, so this check avoids a model request that would
    // have nothing to summarise.
    if (transcriptText.isEmpty())
        co_return Error{QStringLiteral("Summary"), 0, QStringLiteral("Nothing was said to summarise.")};

    // The debrief prompt goes in as the system text and the joined transcript as the user text.
    const Result<QString> reply =
        co_await model.complete(buildDebriefPrompt(language, brief), transcriptText, kDebriefMaxTokens);
    if (!reply.ok()) {
        consoleLine(QStringLiteral("Summary"), QStringLiteral("generation failed: ") + reply.error().description);
        co_return reply.error();
    }
    // This is logged before decoding, so a reply the decoder rejects can still be seen in the
    // console.
    consoleLine(QStringLiteral("Summary"), QStringLiteral("raw response (first 300 chars): ")
                                               + text::characterPrefix(*reply, kRawExcerptCharacters));
    Result<SessionSummary> summary = decodeSummary(*reply, language);
    if (!summary.ok()) {
        consoleLine(QStringLiteral("Summary"), QStringLiteral("generation failed: ") + summary.error().description);
        co_return summary.error();
    }
    co_return summary;
}

} // namespace ostrevane
