#include "app/core/AppState.h"

namespace ostrevane {

// These tests give the question action its model through setLanguageModelFactoryForTesting. This weak
// definition only lets the program link while the session controller's own client factory is not
// built; once it is, the linker takes that one and this file can go.
__attribute__((weak)) std::shared_ptr<LanguageModel> AppState::makeLLMClient(const QString&)
{
    return nullptr;
}

} // namespace ostrevane
