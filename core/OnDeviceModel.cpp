#include "core/OnDeviceModel.h"

#include "core/AppSettings.h"
#include "core/AppStateLog.h"
#include "platform/DetachedTask.h"

#include <QPointer>

namespace ostrevane {

OnDeviceModel::OnDeviceModel(const AppSettings& settings, std::shared_ptr<SpeechRecognizerFactory> recognizerFactory,
                             std::optional<QString> resourceFolder, Clock& clock, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_clock(clock),
      m_recognizerFactory(std::move(recognizerFactory)),
      m_resourceFolder(std::move(resourceFolder))
{
    Q_ASSERT(m_recognizerFactory);
}

void OnDeviceModel::setModelStatus(const ModelStatus& value)
{
    m_modelStatus = value;
    emit modelStatusChanged();
}

void OnDeviceModel::loadModel()
{
    qCInfo(lcAppState).noquote()
        << QStringLiteral("loadModel() called (mode=%1)").arg(rawValue(m_settings.transcriptionMode()));
    if (m_settings.transcriptionMode() != TranscriptionMode::Whisper) {
        qCInfo(lcAppState) << "transcription mode is cloud, skipping Whisper load";
        return;
    }
    ensureWhisperEngine();
}

void OnDeviceModel::ensureWhisperEngine()
{
    if (m_whisperEngine) {
        qCInfo(lcAppState) << "whisperEngine already exists, skipping";
        return;
    }
    QPointer<OnDeviceModel> self(this);
    m_whisperEngine = std::make_shared<LocalWhisperEngine>(
        m_recognizerFactory, m_resourceFolder, [self](const ModelStatus& status) {
            // The engine reports on the GUI loop, also after this object is gone (its load holds the engine).
            // Each report is applied on a later pass, in the order made; one still queued dies with this object.
            if (self)
                QMetaObject::invokeMethod(
                    self, [self, status] { self->setModelStatus(status); }, Qt::QueuedConnection);
        },
        m_clock);
    qCInfo(lcAppState) << "dispatching engine.load() in detached task";
    // The load owns the engine (and the engine its factory), never this object, so it may end after it.
    startDetached([engine = m_whisperEngine]() -> QCoro::Task<> {
        qCInfo(lcAppState) << "detached task started, calling engine.load()";
        co_await engine->load();
        qCInfo(lcAppState) << "engine.load() returned";
    });
}

} // namespace ostrevane
