#pragma once

#include "engine/llm/LLMProvider.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <span>

namespace ostrevane {

// One row of the model catalogue.
struct LLMModel {
    QString id;          // sent as "model" and stored in the settings
    QString displayName; // shown in the pickers
    LLMProvider provider = LLMProvider::OpenRouter;
    QString costNote;

    friend bool operator==(const LLMModel&, const LLMModel&) = default;
};

size_t qHash(const LLMModel& model, size_t seed = 0);

// The fixed list of models the user can choose from, in picker order.
std::span<const LLMModel> llmModelCatalogue();

// The first entry whose id equals `id` exactly (case-sensitive).
std::optional<LLMModel> findLLMModel(const QString& id);

} // namespace ostrevane
