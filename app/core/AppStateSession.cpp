#include "app/core/AppState.h"

namespace ostrevane {

} // namespace ostrevane
