#pragma once

#include "engine/CaptureSources.h"
#include "engine/llm/ServiceEndpoints.h"
#include "platform/Clock.h"

#include <QObject>

#include <memory>

namespace ostrevane {

class ApiKeys;
class AppSettings;
class OnDeviceModel;
class PrepRecorder;

// Makes the voice-memo recorders the views ask for: each records through the session's captures, sends to the
// same services, and when stopped transcribes as the settings and keys then say.
class PrepRecorders final : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        std::shared_ptr<CaptureFactory> captures;
        ServiceEndpoints endpoints;
        Clock& clock;
        AppSettings& settings;
        ApiKeys& keys;
        OnDeviceModel& onDevice;
    };

    explicit PrepRecorders(Inputs inputs, QObject* parent = nullptr);

    // A recorder of at most `maxSeconds`, owned by `parent`. It must not outlive this object.
    PrepRecorder* make(qint64 maxSeconds, QObject* parent) const;

private:
    Inputs m_inputs;
};

} // namespace ostrevane
