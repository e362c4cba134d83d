#include "core/PrepRecorders.h"

#include "core/ApiKeyUse.h"
#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/OnDeviceModel.h"
#include "core/PrepRecorder.h"

#include "core/ApiKey.h"

namespace ostrevane {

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
        // A stored speech key that cannot be used: with an empty key the memo would go through the relay
        // without a word, which is not what the user set up.
        now.deepgramKeyProblem = ApiKeyUse::storedKeyProblem(*keys, {ApiKey::Deepgram}, ApiKeyUse::Blocked::Memo);
        return now;
    };
    return new PrepRecorder(maxSeconds, std::move(settingsNow), std::move(services), parent);
}

} // namespace ostrevane
