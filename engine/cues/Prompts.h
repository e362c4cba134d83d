#pragma once

#include <QString>

#include <optional>

namespace ostrevane {

// System prompts for the language model. The texts are part of the product's behaviour: change
// them only on purpose. A brief that is absent or empty adds no brief block.
QString buildCuePrompt(const std::optional<QString>& brief);
QString buildAskPrompt(const std::optional<QString>& brief);
QString buildDebriefPrompt(const QString& language, const std::optional<QString>& brief);

} // namespace ostrevane
