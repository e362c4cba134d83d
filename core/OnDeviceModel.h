#pragma once

#include "engine/transcription/LocalWhisperEngine.h"
#include "engine/transcription/ModelStatus.h"
#include "platform/Clock.h"
#include "platform/SpeechRecognizer.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ostrevane {

class AppSettings;

// The on-device speech model: made and loaded once per process when the on-device engine is chosen, with
// the status of its load.
class OnDeviceModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(ostrevane::ModelStatus modelStatus READ modelStatus NOTIFY modelStatusChanged)

public:
    // `settings` and `clock` must outlive this object; the clock times the on-device engine's chunks.
    OnDeviceModel(const AppSettings& settings, std::shared_ptr<SpeechRecognizerFactory> recognizerFactory,
                  std::optional<QString> resourceFolder, Clock& clock, QObject* parent = nullptr);

    const ModelStatus& modelStatus() const { return m_modelStatus; }
    // At the end of launching: loads the model when the on-device engine is chosen.
    void loadModel();
    // Makes the on-device engine and starts its load, the first time only.
    void ensureWhisperEngine();
    // Null until ensureWhisperEngine made it; its model may still be loading.
    LocalWhisperEngine* whisperEngine() const { return m_whisperEngine.get(); }
    std::shared_ptr<LocalWhisperEngine> sharedWhisperEngine() const { return m_whisperEngine; }

signals:
    void modelStatusChanged();

private:
    void setModelStatus(const ModelStatus& value);

    const AppSettings& m_settings;
    Clock& m_clock;
    std::shared_ptr<SpeechRecognizerFactory> m_recognizerFactory;
    std::optional<QString> m_resourceFolder;
    ModelStatus m_modelStatus;
    // Made once per process; the load holds it too.
    std::shared_ptr<LocalWhisperEngine> m_whisperEngine;
};

} // namespace ostrevane
