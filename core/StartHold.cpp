#include "core/StartHold.h"

namespace ostrevane {

namespace {

struct HoldTexts {
    StartHold::Kind kind;
    const char16_t* title;      // the HUD's idle title
    const char16_t* reason;     // the control window's words; "%1": the hold's detail
    const char16_t* hudReason;  // the HUD's dimmed Start; nullptr: the reason
    bool hudHintIsReason;       // the HUD's idle hint gives the reason; otherwise the HUD's usual hint
};

// Every text of what holds a start; a view shows these and no words of its own.
constexpr HoldTexts kHoldTexts[] = {
    {StartHold::Kind::None, u"Ready when you are", u"", nullptr, false},
    {StartHold::Kind::Finishing, u"Finishing the previous session\u2026", u"Finishing the previous session\u2026",
     nullptr, false},
    {StartHold::Kind::ReadingKeys, u"Reading your API keys\u2026",
     u"Your API keys are still being read from the keyring. Start once they are in.", nullptr, true},
    {StartHold::Kind::BrokenKey, u"An API key can't be used", u"%1", nullptr, true},
    {StartHold::Kind::ModelNotLoaded, u"Loading offline model\u2026",
     u"Offline Whisper model not downloaded yet (~1.5 GB, one time)", u"Offline model not ready yet", false},
    {StartHold::Kind::ModelLoading, u"Loading offline model\u2026",
     u"Downloading the offline Whisper model\u2026 (~1.5 GB, one time)", u"Offline model not ready yet", false},
    // A failed load does not end by waiting: the HUD says why, as the control window does.
    {StartHold::Kind::ModelFailed, u"Offline model failed to load", u"Whisper failed: %1", nullptr, true},
    {StartHold::Kind::NothingToTranscribe, u"Nothing to transcribe with", u"%1", nullptr, true},
};

const HoldTexts& textsOf(StartHold::Kind kind)
{
    for (const HoldTexts& texts : kHoldTexts) {
        if (texts.kind == kind)
            return texts;
    }
    return kHoldTexts[0];
}

} // namespace

QString StartHold::title() const
{
    return QString::fromUtf16(textsOf(kind).title);
}

QString StartHold::reason() const
{
    const QString format = QString::fromUtf16(textsOf(kind).reason);
    return format.contains(QLatin1String("%1")) ? format.arg(detail) : format;
}

QString StartHold::hudReason() const
{
    const char16_t* text = textsOf(kind).hudReason;
    return text ? QString::fromUtf16(text) : reason();
}

std::optional<QString> StartHold::hudHint() const
{
    if (!textsOf(kind).hudHintIsReason)
        return std::nullopt;
    return reason();
}

} // namespace ostrevane
