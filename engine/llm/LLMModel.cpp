/*
 * Maps each language-model provider to and from the text it is stored as, hashes a model entry,
 * and holds the fixed catalogue of models a user can pick. The catalogue is a function-local
 * static array built on first use and returned as a span over it. findLLMModel() searches that
 * same array by id, so an id only resolves when it appears in the catalogue. rawValue() and
 * llmProviderFromRaw() use the same two strings, so a stored provider reads back as itself.
 */
#include "engine/llm/LLMModel.h"

#include <array>

namespace ostrevane {

// Any value other than Anthropic yields "OpenRouter"; this text also names the provider in
// user-facing errors and log lines.
QString rawValue(LLMProvider provider)
{
    return provider == LLMProvider::Anthropic ? QStringLiteral("Anthropic") : QStringLiteral("OpenRouter");
}

// The match is exact and case-sensitive: "anthropic" or an empty string gives nothing rather than
// a default provider.
std::optional<LLMProvider> llmProviderFromRaw(const QString& raw)
{
    if (raw == QLatin1String("Anthropic"))
        return LLMProvider::Anthropic;
    if (raw == QLatin1String("OpenRouter"))
        return LLMProvider::OpenRouter;
    return std::nullopt;
}

// All four fields are folded into one hash, the provider through its text, so entries that differ
// in any of them will usually hash apart.
size_t qHash(const LLMModel& model, size_t seed)
{
    return qHashMulti(seed, model.id, model.displayName, rawValue(model.provider), model.costNote);
}

std::span<const LLMModel> llmModelCatalogue()
{
    // Built once, on the first call, and never changed afterwards; the span returned below stays
    // valid for the rest of the program. Every entry goes through OpenRouter, and each id is the
    // text used to look the entry up.
    static const std::array<LLMModel, 34> catalogue{{
        {QStringLiteral("anthropic/claude-opus-4.7"), QStringLiteral("[Premium] Claude Opus 4.7 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.70 / session")},
        {QStringLiteral("anthropic/claude-opus-4.7-fast"), QStringLiteral("[Premium] Claude Opus 4.7 Fast (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.70 / session")},
        {QStringLiteral("anthropic/claude-opus-4.6"), QStringLiteral("Claude Opus 4.6 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.60 / session")},
        {QStringLiteral("anthropic/claude-opus-4.5"), QStringLiteral("Claude Opus 4.5 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.55 / session")},
        {QStringLiteral("anthropic/claude-sonnet-4.6"), QStringLiteral("Claude Sonnet 4.6 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.14 / session")},
        {QStringLiteral("anthropic/claude-sonnet-4.5"), QStringLiteral("Claude Sonnet 4.5 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.13 / session")},
        {QStringLiteral("anthropic/claude-sonnet-4"), QStringLiteral("Claude Sonnet 4 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.12 / session")},
        {QStringLiteral("anthropic/claude-haiku-4.5"), QStringLiteral("Claude Haiku 4.5 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.05 / session")},
        {QStringLiteral("openai/gpt-5"), QStringLiteral("[Premium] GPT-5 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.30 / session")},
        {QStringLiteral("openai/gpt-4.1"), QStringLiteral("GPT-4.1 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.10 / session")},
        {QStringLiteral("openai/gpt-4.1-mini"), QStringLiteral("GPT-4.1 mini (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.025 / session")},
        {QStringLiteral("openai/gpt-4.1-nano"), QStringLiteral("GPT-4.1 nano (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.005 / session")},
        {QStringLiteral("openai/gpt-4o"), QStringLiteral("GPT-4o (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.10 / session")},
        {QStringLiteral("openai/gpt-4o-mini"), QStringLiteral("GPT-4o mini (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.006 / session")},
        {QStringLiteral("openai/o1"), QStringLiteral("[Reasoning] o1 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.50 / session")},
        {QStringLiteral("openai/o3-mini"), QStringLiteral("[Reasoning] o3-mini (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.05 / session")},
        {QStringLiteral("google/gemini-3.1-pro-preview"), QStringLiteral("Gemini 3.1 Pro preview (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.06 / session")},
        {QStringLiteral("google/gemini-3.1-flash-lite"), QStringLiteral("Gemini 3.1 Flash Lite (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.001 / session")},
        {QStringLiteral("google/gemini-2.5-pro"), QStringLiteral("Gemini 2.5 Pro (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.06 / session")},
        {QStringLiteral("google/gemini-2.5-flash"), QStringLiteral("Gemini 2.5 Flash (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.003 / session")},
        {QStringLiteral("google/gemini-2.5-flash-lite"), QStringLiteral("Gemini 2.5 Flash Lite (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.001 / session")},
        {QStringLiteral("google/gemini-2.0-flash-001"), QStringLiteral("Gemini 2.0 Flash (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.003 / session")},
        {QStringLiteral("meta-llama/llama-4-maverick"), QStringLiteral("Llama 4 Maverick (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.03 / session")},
        {QStringLiteral("meta-llama/llama-4-scout"), QStringLiteral("Llama 4 Scout (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.02 / session")},
        {QStringLiteral("meta-llama/llama-3.3-70b-instruct"), QStringLiteral("Llama 3.3 70B (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.016 / session")},
        {QStringLiteral("mistralai/mistral-large-2411"), QStringLiteral("Mistral Large (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.05 / session")},
        {QStringLiteral("mistralai/mistral-medium-3.1"), QStringLiteral("Mistral Medium 3.1 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.015 / session")},
        {QStringLiteral("deepseek/deepseek-chat-v3.1"), QStringLiteral("DeepSeek V3.1 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.012 / session")},
        {QStringLiteral("deepseek/deepseek-r1-0528"), QStringLiteral("[Reasoning] DeepSeek R1 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.04 / session")},
        {QStringLiteral("qwen/qwen3-max"), QStringLiteral("Qwen3 Max (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.03 / session")},
        {QStringLiteral("qwen/qwen3-235b-a22b-2507"), QStringLiteral("Qwen3 235B (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.02 / session")},
        {QStringLiteral("qwen/qwen3-max-thinking"), QStringLiteral("[Reasoning] Qwen3 Max Thinking (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.04 / session")},
        {QStringLiteral("x-ai/grok-4.3"), QStringLiteral("Grok 4.3 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.05 / session")},
        {QStringLiteral("x-ai/grok-4.20"), QStringLiteral("Grok 4.20 (OR)"), LLMProvider::OpenRouter, QStringLiteral("~$0.05 / session")},
    }};
    // The span covers the whole array, in the order listed, which is also the order a caller
    // iterating it sees.
    return catalogue;
}

// A linear scan that returns a copy of the first entry whose id matches exactly; an unknown or
// empty id gives nothing.
std::optional<LLMModel> findLLMModel(const QString& id)
{
    for (const LLMModel& model : llmModelCatalogue()) {
        if (model.id == id)
            return model;
    }
    return std::nullopt;
}

} // namespace ostrevane
