#include "core/PrepRecorders.h"

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/OnDeviceModel.h"
#include "core/PrepRecorder.h"

#include "core/ApiKey.h"

namespace ostrevane {

namespace {

// A stored speech key that cannot be used: with an empty key the memo would go through the relay without a
// word, which is not what the user set up. A key typed since is the user's to use.
std::optional<QString> storedDeepgramKeyProblem(const ApiKeyState& state)
{
    if (state.changed)
        return std::nullopt;
    if (state.read == ApiKeyState::Read::Unusable)
        return QStringLiteral("Your Deepgram API key in the keyring has a line break or another control character "
                              "inside, so the memo was not sent. Enter the key again in Settings → Advanced.");
    if (state.read == ApiKeyState::Read::Failed)
        return QStringLiteral("Couldn't read your Deepgram API key from the keyring (%1), so the memo was not sent. "
                              "Unlock the keyring and restart Ostrevane, or enter the key again in Settings.")
            .arg(state.readError);
    return std::nullopt;
}

} // namespace

PrepRecorders::PrepRecorders(Inputs inputs, QObject* parent) : QObject(parent), m_inputs(std::move(inputs)) {}

PrepRecorder* PrepRecorders::make(qint64 maxSeconds, QObject* parent) const
{
    PrepRecorderServices services;
    services.captures = m_inputs.captures;
    services.clock = &m_inputs.clock;
    services.endpoints = m_inputs.endpoints;
    auto settingsNow = [settings = &m_inputs.settings, keys = &m_inputs.keys, onDevice = &m_inputs.onDevice] {
        PrepTranscriptionSettings now;
        now.mode = settings->transcriptionMode();
        now.meetingLanguage = settings->meetingLanguage();
        // Shared: the transcription may outlive the view that stopped the memo.
        now.whisperEngine = onDevice->sharedWhisperEngine();
        now.deepgramKey = keys->deepgramKey();
        now.deepgramKeyProblem = storedDeepgramKeyProblem(keys->apiKeyState(ApiKey::Deepgram));
        return now;
    };
    return new PrepRecorder(maxSeconds, std::move(settingsNow), std::move(services), parent);
}

} // namespace ostrevane
