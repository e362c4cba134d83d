#pragma once

#include "model/SessionModels.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace ostrevane {

// The words shown in the live caption line and who said them.
struct LiveCaption {
    Speaker speaker = Speaker::Me;
    QString text; // trimmed, never empty
    bool isFinal = false; // a final utterance rather than interim text

    friend bool operator==(const LiveCaption&, const LiveCaption&) = default;
};

using OptionalLiveCaption = std::optional<LiveCaption>;

} // namespace ostrevane

Q_DECLARE_METATYPE(ostrevane::OptionalLiveCaption)
