#pragma once

#include <QString>

#include <optional>

namespace ostrevane {

// Why the microphone did not start.
enum class MicFailure { PermissionDenied, NoInputDevice, EngineFailed };

// The text shown to the user for a failure; without one, the text of a refused permission.
QString micFailureUserMessage(std::optional<MicFailure> failure);

} // namespace ostrevane
