#include "core/OnDeviceModel.h"

#include "core/AppSettings.h"
#include "core/AppStateLog.h"

#include <QCoreApplication>
#include <QPointer>

namespace ostrevane {

namespace {

QCoro::Task<> loadInBackground(std::shared_ptr<LocalWhisperEngine> engine,
                               std::shared_ptr<SpeechRecognizerFactory> factory)
{
    // Holds the engine and its factory, never the state, so the load may end after the state is gone.
    qCInfo(lcAppState) << "detached task started, calling engine.load()";
    co_await engine->load();
    qCInfo(lcAppState) << "engine.load() returned";
    Q_UNUSED(factory);
}

} // namespace

OnDeviceModel::OnDeviceModel(const AppSettings& settings, std::shared_ptr<SpeechRecognizerFactory> recognizerFactory,
                             std::optional<QString> resourceFolder, QObject* parent)
    : QObject(parent),
      m_settings(settings),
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
        *m_recognizerFactory, m_resourceFolder, [self](const ModelStatus& status) {
            // Reports may come from any thread; they are applied on the GUI loop in the order they were
            // made, and dropped once this object is gone (checked there, not here).
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, status] {
                    if (self)
                        self->setModelStatus(status);
                },
                Qt::QueuedConnection);
        });
    qCInfo(lcAppState) << "dispatching engine.load() in detached task";
    loadInBackground(m_whisperEngine, m_recognizerFactory);
}

} // namespace ostrevane
