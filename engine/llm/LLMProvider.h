#pragma once

#include <QString>

#include <optional>

namespace ostrevane {

// Which provider serves a language model; the raw values are stored and sent.
enum class LLMProvider { Anthropic, OpenRouter };

QString rawValue(LLMProvider provider);
std::optional<LLMProvider> llmProviderFromRaw(const QString& raw);

} // namespace ostrevane
