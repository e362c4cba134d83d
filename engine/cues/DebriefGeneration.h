#pragma once

#include "model/SessionModels.h"
#include "model/SessionSummary.h"
#include "engine/llm/LanguageModel.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace ostrevane {

// Asks `model` for the debrief of the whole transcript (oldest first, no cap) in `language`,
// measured against the meeting brief when there is one. Never fails: the result is absent when
// the transcript is empty (no request is made) or when the request or the decoding fails, which
// is written to the console. `model` must outlive the returned task.
QCoro::Task<std::optional<SessionSummary>> generateSummary(QList<Utterance> transcript, LanguageModel& model,
                                                           QString language, std::optional<QString> brief);

} // namespace ostrevane
