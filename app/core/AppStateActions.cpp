#include "app/core/AppState.h"

namespace ostrevane {

void AppState::unpinAll()
{
    for (auto& [id, window] : m_pinnedControllers)
        window->close();
    m_pinnedControllers.clear();
    setPinnedSuggestions({});
}

} // namespace ostrevane
