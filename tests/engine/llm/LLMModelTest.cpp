#include "engine/llm/LLMModel.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(LLMModelCatalogue, HasTheThirtyFourModelsInPickerOrder)
{
    const auto catalogue = llmModelCatalogue();
    ASSERT_EQ(catalogue.size(), 34u);
    EXPECT_EQ(catalogue.front().id, QStringLiteral("anthropic/claude-opus-4.7"));
    EXPECT_EQ(catalogue.front().displayName, QStringLiteral("[Premium] Claude Opus 4.7 (OR)"));
    EXPECT_EQ(catalogue.back().id, QStringLiteral("x-ai/grok-4.20"));
    EXPECT_EQ(catalogue[10].costNote, QStringLiteral("~$0.025 / session"));
    QSet<QString> ids;
    for (const LLMModel& model : catalogue) {
        EXPECT_EQ(model.provider, LLMProvider::OpenRouter) << model.id.toStdString();
        ids.insert(model.id);
    }
    EXPECT_EQ(ids.size(), 34);
}

TEST(LLMModelCatalogue, LookupIsExactAndCaseSensitive)
{
    const auto found = findLLMModel(QStringLiteral("openai/gpt-4o-mini"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->displayName, QStringLiteral("GPT-4o mini (OR)"));
    EXPECT_FALSE(findLLMModel(QStringLiteral("OpenAI/GPT-4o-mini")).has_value());
    EXPECT_FALSE(findLLMModel(QString()).has_value());
}

TEST(LLMModel, EqualityCoversEveryField)
{
    LLMModel a = llmModelCatalogue()[0];
    LLMModel b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.costNote = QStringLiteral("free");
    EXPECT_NE(a, b);
}

TEST(LLMProvider, RawValues)
{
    EXPECT_EQ(rawValue(LLMProvider::Anthropic), QStringLiteral("Anthropic"));
    EXPECT_EQ(llmProviderFromRaw(QStringLiteral("OpenRouter")), LLMProvider::OpenRouter);
    EXPECT_FALSE(llmProviderFromRaw(QStringLiteral("openrouter")).has_value());
}
