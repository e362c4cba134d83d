#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>

namespace ostrevane {

// One operation of a language model: a system prompt, a user text and a token limit in, the reply
// text out (exactly as the provider returned it) or an Error. LLMClient is the real one; tests
// may put a scripted one in its place.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    virtual QCoro::Task<Result<QString>> complete(QString system, QString user, int maxTokens) = 0;
};

} // namespace ostrevane
