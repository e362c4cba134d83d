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
// measured against the meeting brief when there is one. Fails when the transcript is empty (no
// request is made, domain "Summary"), with the model's own Error when the request fails, and with
// the decoder's when the reply is no debrief; each failure is written to the console. `model` must
// outlive the returned task.
QCoro::Task<Result<SessionSummary>> generateSummary(QList<Utterance> transcript, LanguageModel& model,
                                                    QString language, std::optional<QString> brief);

} // namespace ostrevane
