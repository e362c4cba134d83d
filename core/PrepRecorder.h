#pragma once

#include "core/PrepRecorderPhase.h"
#include "core/PrepTranscriptionSettings.h"
#include "engine/CaptureSources.h"
#include "engine/llm/ServiceEndpoints.h"
#include "engine/transcription/VoiceMemoRequest.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrevane {

// What a recorder is built with; every member has a default for the real program.
struct PrepRecorderServices {
    // Makes the recorder's microphone; none: the desktop sound server's.
    std::shared_ptr<CaptureFactory> captures;
    // Drives the one-second tick and signs relay requests; none: the system clock.
    Clock* clock = nullptr;
    // Where the pre-recorded request goes; none: ServiceEndpoints::fromConfiguration().
    std::optional<ServiceEndpoints> endpoints;
    Milliseconds requestTimeout = VoiceMemoRequest::kDefaultTimeout;   // silence on the connection
    Milliseconds requestDeadline = VoiceMemoRequest::kDefaultDeadline; // the whole exchange
};

// Records a spoken meeting brief (the voice memo) from the microphone into memory, for at most
// maxSeconds, publishing a smoothed input level and the elapsed whole seconds; then transcribes the
// whole recording once, on the device or with one pre-recorded request to the cloud speech
// service, and publishes the trimmed transcript or a failure as its phase. It never touches the
// meeting brief itself: its owner puts the transcript there. What the transcription uses (mode,
// language, on-device engine, key) is read from the application's settings when the recording stops.
//
// Lives on the GUI thread; every operation is called there. The microphone's buffers arrive on the
// capture thread and are handed to this thread, in order.
class PrepRecorder final : public QObject {
    Q_OBJECT
    Q_PROPERTY(ostrevane::PrepRecorderPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(qint64 elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(bool capReached READ capReached NOTIFY capReachedChanged)
    Q_PROPERTY(qint64 maxSeconds READ maxSeconds CONSTANT)

public:
    using Phase = PrepRecorderPhase;

    // Domain and code of the error of an on-device transcription without an engine.
    static constexpr char kErrorDomain[] = "PrepRecorder";
    static constexpr int kNoOnDeviceEngine = 10;

    static QString microphoneUnavailableMessage();
    static QString noOnDeviceEngineMessage();
    static QString noSpeechMessage();

    // Reads the application's settings for a transcription; called once per stop, on this thread.
    using SettingsSource = std::function<PrepTranscriptionSettings()>;

    PrepRecorder(qint64 maxSeconds, SettingsSource settings, PrepRecorderServices services = {},
                 QObject* parent = nullptr);
    ~PrepRecorder() override;

    const Phase& phase() const { return m_phase; }
    // Smoothed peak of the incoming audio, 0 to 1.
    float level() const { return m_level; }
    qint64 elapsedSeconds() const { return m_elapsedSeconds; }
    // Turns true once per recording, when it reaches maxSeconds; the microphone has then stopped and
    // the phase is still Recording until someone stops or cancels it.
    bool capReached() const { return m_capReached; }
    qint64 maxSeconds() const { return m_maxSeconds; }
    // The recording so far (16 kHz mono s16le); kept after the memo ends until the next start().
    const QByteArray& recording() const { return m_pcm; }

    // Begins a recording; only from Idle (true), otherwise nothing changes (false).
    bool start();
    // Ends the recording and transcribes it as the settings say at this moment; only from Recording.
    void stopAndTranscribe();
    // Abandons a recording or a transcription and returns to Idle. A transcription already under way
    // still sets its outcome when it ends, unless a new recording has begun by then.
    void cancel();
    // Puts the published values back to their initial ones; the microphone, the timer and the
    // recording are left alone.
    void reset();

signals:
    void phaseChanged(const ostrevane::PrepRecorderPhase& phase);
    void levelChanged(float level); // also for a value equal to the last one
    void elapsedSecondsChanged(qint64 seconds);
    void capReachedChanged(bool reached);

private:
    using Generation = std::uint64_t;

    void setPhase(Phase phase);
    void setElapsedSeconds(qint64 seconds);
    void setCapReached(bool reached);
    void setLevel(float level);

    void startMicrophone(Generation generation);
    void microphoneStarted(Generation generation, const std::shared_ptr<MicrophoneSource>& mic, bool ok);
    void stopMicrophone();
    bool wantsMicrophone(Generation generation) const;
    void appendPcm(Generation generation, const QByteArray& chunk);
    void scheduleTick();
    void tick();
    void finishTranscription(Generation generation, const Result<QString>& text);

    qint64 m_maxSeconds;
    SettingsSource m_settings;
    std::shared_ptr<CaptureFactory> m_captures;
    Clock* m_clock;
    std::shared_ptr<VoiceMemoRequest> m_request;

    Phase m_phase;
    float m_level = 0;
    qint64 m_elapsedSeconds = 0;
    bool m_capReached = false;

    std::shared_ptr<MicrophoneSource> m_mic;
    bool m_micRunning = false; // a start of m_mic succeeded and no stop came since
    // Microphones whose start has not answered yet; the current one may be among them.
    std::vector<std::shared_ptr<MicrophoneSource>> m_startingMics;
    QByteArray m_pcm;
    std::optional<SteadyTime> m_startedAt;
    qint64 m_ticks = 0;
    SingleShotTimer m_tickTimer;
    // Counts recordings: buffers, microphone starts and transcriptions of an earlier recording
    // carry an older number and are dropped.
    Generation m_generation = 0;
};

} // namespace ostrevane
