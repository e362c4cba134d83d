#include "engine/transcription/LocalWhisperEngine.h"

#include "platform/Logging.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

OSTREVANE_LOGGING_CATEGORY(lcLocalWhisper, "LocalWhisperEngine")

namespace ostrevane {

namespace {

// What the log says of a loaded model: its name, and the file it was read from with its size ("base
// (/models/ggml-base.bin, 148 MB)"); as much of that as the recognizer tells.
QString loadedModelDescription(const SpeechRecognizer& recognizer)
{
    const QString name = recognizer.modelName();
    const QString file = recognizer.modelFile();
    if (file.isEmpty())
        return name;
    const QFileInfo info(file);
    const QString where = info.exists()
        ? QStringLiteral("%1, %2 MB").arg(file).arg(std::llround(double(info.size()) / 1'000'000.0))
        : file;
    return name.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(name, where);
}

void keepLatest(std::deque<double>& costs, double cost)
{
    costs.push_back(cost);
    while (costs.size() > LocalWhisperEngine::kCostWindowChunks)
        costs.pop_front();
}

std::optional<double> average(const std::deque<double>& costs)
{
    if (costs.empty())
        return std::nullopt;
    double sum = 0;
    for (double cost : costs)
        sum += cost;
    return sum / double(costs.size());
}

// A call that shared the device for no more than this share of its time still says what a call alone costs
// (and one alone for no more than this, what a call beside another costs); one in between says neither.
constexpr double kMinorShare = 0.1;

} // namespace

LocalWhisperEngine::LocalWhisperEngine(std::shared_ptr<SpeechRecognizerFactory> factory,
                                       std::optional<QString> resourceFolder, StatusCallback onStatusChange,
                                       Clock& clock)
    : m_factory(std::move(factory)),
      m_resourceFolder(std::move(resourceFolder)),
      m_onStatusChange(std::move(onStatusChange)),
      m_clock(clock)
{
    qCInfo(lcLocalWhisper) << "LocalWhisperEngine init";
}

void LocalWhisperEngine::report(ModelStatus status)
{
    m_currentStatus = status;
    if (m_onStatusChange)
        m_onStatusChange(status);
}

QCoro::Task<> LocalWhisperEngine::load()
{
    qCInfo(lcLocalWhisper) << "load() entered";
    if (m_pipe) {
        qCInfo(lcLocalWhisper) << "pipe already exists, returning";
        co_return;
    }
    report(ModelStatus::loading());
    // Which model is loaded is known only once the factory has found a file (or downloaded one): the line at
    // the end names it.
    qCInfo(lcLocalWhisper) << "loading the speech model";

    SpeechRecognizerConfig config;
    config.modelName = QString::fromLatin1(kModelName);
    if (m_resourceFolder) {
        const QString modelPath = QDir(*m_resourceFolder).filePath(QString::fromLatin1(kBundledModelFolder));
        if (QFileInfo::exists(modelPath)) {
            config.modelFolder = modelPath;
            qCInfo(lcLocalWhisper).noquote() << "using bundled model at" << modelPath;
        } else {
            qCInfo(lcLocalWhisper) << "no model in the program's resources; the speech engine uses its own copy or "
                                      "downloads the model from the model hub";
        }
        const QString tokenizerPath = QDir(*m_resourceFolder).filePath(QString::fromLatin1(kBundledTokenizerFolder));
        if (QFileInfo::exists(tokenizerPath))
            config.tokenizerFolder = tokenizerPath;
    }

    qCInfo(lcLocalWhisper) << "creating the speech engine; it may download about 1.5 GB on the first run";
    // The load owns the engine, and through it the factory, until the recognizer is made or refused.
    const std::shared_ptr<LocalWhisperEngine> self = shared_from_this();
    const std::weak_ptr<LocalWhisperEngine> weak = self;
    config.onDownloadProgress = [weak](qint64 receivedBytes, qint64 totalBytes) {
        if (const std::shared_ptr<LocalWhisperEngine> engine = weak.lock())
            engine->reportDownloadProgress(receivedBytes, totalBytes);
    };
    const std::shared_ptr<SpeechRecognizerFactory> factory = m_factory;
    Result<std::shared_ptr<SpeechRecognizer>> created = co_await factory->create(config);
    if (!created) {
        qCCritical(lcLocalWhisper).noquote() << "model FAILED:" << created.error().description;
        report(ModelStatus::failed(created.error().description));
        co_return;
    }
    qCInfo(lcLocalWhisper) << "speech engine created; marking ready";
    m_pipe = std::move(created.value());
    m_recentCosts.clear();
    m_aloneCosts.clear();
    m_besideCosts.clear();
    ++m_costMeasurements;
    const QString loaded = loadedModelDescription(*m_pipe);
    if (!loaded.isEmpty())
        qCInfo(lcLocalWhisper).noquote() << "loaded model:" << loaded;
    const QString note = speedNote(m_pipe->realTimeFactor());
    if (!note.isEmpty())
        qCWarning(lcLocalWhisper).noquote() << note;
    report(ModelStatus::ready(note));
}

QString LocalWhisperEngine::speedNote(std::optional<double> realTimeFactor)
{
    if (!realTimeFactor || *realTimeFactor <= 1.0)
        return {};
    // Rounded up, so that a device just short of keeping up never reads "1.0×".
    const double shown = std::ceil(*realTimeFactor * 10.0 - 1e-9) / 10.0;
    return QStringLiteral("On-device transcription runs at %1\u00D7 real time here: lines will lag; a smaller model "
                          "keeps up")
        .arg(shown, 0, 'f', 1);
}

QString LocalWhisperEngine::loadedModelName() const
{
    return m_pipe ? m_pipe->modelName() : QString();
}

std::optional<double> LocalWhisperEngine::secondsPerAudioSecond() const
{
    if (const std::optional<double> recent = average(m_recentCosts))
        return recent;
    return m_pipe ? m_pipe->realTimeFactor() : std::nullopt;
}

std::optional<double> LocalWhisperEngine::aloneSecondsPerAudioSecond() const
{
    return average(m_aloneCosts);
}

std::optional<double> LocalWhisperEngine::besideSecondsPerAudioSecond() const
{
    return average(m_besideCosts);
}

std::optional<double> LocalWhisperEngine::aloneShareAtLoad() const
{
    if (!m_pipe)
        return std::nullopt;
    const std::optional<double> beside = m_pipe->realTimeFactor();
    const std::optional<double> alone = m_pipe->aloneRealTimeFactor();
    if (!beside || !alone || *beside <= 0 || *alone <= 0)
        return std::nullopt;
    return std::min(*alone / *beside, 1.0);
}

LocalWhisperEngine::DeviceTime LocalWhisperEngine::deviceTimeSince(SteadyTime since) const
{
    DeviceTime spent;
    const SteadyTime now = m_clock.steadyNow();
    for (std::size_t i = 0; i < m_callsUnderWay.size(); ++i) {
        const SteadyTime from = std::max(since, m_callsUnderWay[i].first);
        const SteadyTime to = i + 1 < m_callsUnderWay.size() ? m_callsUnderWay[i + 1].first : now;
        if (to <= from)
            continue;
        const double seconds = std::chrono::duration<double>(to - from).count();
        if (m_callsUnderWay[i].second >= 2)
            spent.sharedSeconds += seconds;
        else if (m_callsUnderWay[i].second == 1)
            spent.aloneSeconds += seconds;
    }
    return spent;
}

void LocalWhisperEngine::callBegins(SteadyTime at)
{
    m_callStarts.insert(at);
    const int calls = m_callsUnderWay.empty() ? 1 : m_callsUnderWay.back().second + 1;
    if (!m_callsUnderWay.empty() && m_callsUnderWay.back().first == at)
        m_callsUnderWay.back().second = calls;
    else
        m_callsUnderWay.emplace_back(at, calls);
}

void LocalWhisperEngine::callEnds(SteadyTime startedAt, SteadyTime at)
{
    if (const auto it = m_callStarts.find(startedAt); it != m_callStarts.end())
        m_callStarts.erase(it);
    if (m_callStarts.empty()) {
        m_callsUnderWay.clear();
        return;
    }
    const int calls = std::max(0, m_callsUnderWay.back().second - 1);
    if (m_callsUnderWay.back().first == at)
        m_callsUnderWay.back().second = calls;
    else
        m_callsUnderWay.emplace_back(at, calls);
    // Only the calls still under way are asked about: what came before the oldest of them is forgotten.
    const SteadyTime oldest = *m_callStarts.begin();
    while (m_callsUnderWay.size() >= 2 && m_callsUnderWay[1].first <= oldest)
        m_callsUnderWay.pop_front();
}

void LocalWhisperEngine::noteCost(double wallSeconds, double audioSeconds, DeviceTime spent)
{
    const double cost = wallSeconds / audioSeconds;
    keepLatest(m_recentCosts, cost);
    const double timed = spent.aloneSeconds + spent.sharedSeconds;
    if (timed > 0 && spent.sharedSeconds <= kMinorShare * timed)
        keepLatest(m_aloneCosts, cost);
    else if (timed > 0 && spent.aloneSeconds <= kMinorShare * timed)
        keepLatest(m_besideCosts, cost);
    ++m_costMeasurements;
    // The load times a short decode of a test tone; what speech really costs shows in the chunks. Once a few
    // are in, the ready status says what they say.
    if (m_recentCosts.size() < kChunksBeforeCorrecting || m_currentStatus.state != ModelStatus::State::Ready)
        return;
    const QString note = speedNote(secondsPerAudioSecond());
    if (note == m_currentStatus.message)
        return;
    if (note.isEmpty())
        qCInfo(lcLocalWhisper) << "on-device transcription keeps up with live speech again";
    else
        qCWarning(lcLocalWhisper).noquote() << note;
    report(ModelStatus::ready(note));
}

void LocalWhisperEngine::reportDownloadProgress(qint64 receivedBytes, qint64 totalBytes)
{
    if (m_currentStatus.state != ModelStatus::State::Loading)
        return;
    constexpr double kMegabyte = 1'000'000.0;
    QString message;
    if (totalBytes > 0)
        message = QStringLiteral("Downloading the speech model: %1 % (%2 of %3 MB)")
                      .arg(int(100.0 * double(receivedBytes) / double(totalBytes)))
                      .arg(qint64(double(receivedBytes) / kMegabyte))
                      .arg(qint64(double(totalBytes) / kMegabyte));
    else
        message = QStringLiteral("Downloading the speech model: %1 MB").arg(qint64(double(receivedBytes) / kMegabyte));
    if (message != m_currentStatus.message) // at most one report per percent or megabyte
        report(ModelStatus{ModelStatus::State::Loading, message});
}

QCoro::Task<Result<QString>> LocalWhisperEngine::transcribe(QByteArray pcm, std::optional<QString> language)
{
    if (!m_pipe) {
        co_return Error{QStringLiteral("LocalWhisperEngine"), 1, QStringLiteral("Transcription model not loaded yet.")};
    }
    std::vector<float> samples = pcm16ToFloats(pcm);
    if (samples.empty())
        co_return QString();

    DecodingOptions options;
    options.task = DecodingOptions::Task::Transcribe;
    options.language = std::move(language);
    options.skipSpecialTokens = true;
    options.withoutTimestamps = true;

    // Hold the recognizer for the whole call, even if the engine is released meanwhile; what the call cost is
    // noted only if the engine is still there.
    std::shared_ptr<SpeechRecognizer> pipe = m_pipe;
    const std::weak_ptr<LocalWhisperEngine> weak = weak_from_this();
    Clock& clock = m_clock;
    const double audioSeconds = double(samples.size()) / 16000.0;
    const SteadyTime started = clock.steadyNow();
    callBegins(started);
    Result<std::vector<RecognitionResult>> results = co_await pipe->transcribe(std::move(samples), options);
    const SteadyTime ended = clock.steadyNow();
    if (const std::shared_ptr<LocalWhisperEngine> engine = weak.lock()) {
        const DeviceTime spent = engine->deviceTimeSince(started);
        engine->callEnds(started, ended);
        // Only a whole chunk says what a chunk costs: the model runs over a whole window however short the
        // audio, so a rest costs most of what a chunk does, and longer audio (a voice memo) shares its windows.
        const bool wholeChunk = std::abs(audioSeconds - kChunkSeconds) < 0.5 / 16000.0;
        if (results && wholeChunk)
            engine->noteCost(std::chrono::duration<double>(ended - started).count(), audioSeconds, spent);
    }
    if (!results)
        co_return results.error();
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(results->size()));
    for (const RecognitionResult& result : *results)
        texts.append(result.text);
    co_return text::trimmed(texts.join(QLatin1Char(' ')));
}

std::vector<float> LocalWhisperEngine::pcm16ToFloats(const QByteArray& bytes)
{
    std::vector<float> samples;
    const qsizetype count = bytes.size() / 2;
    samples.reserve(static_cast<size_t>(count));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    constexpr float kScale = 1.0f / 32768.0f;
    for (qsizetype i = 0; i < count; ++i) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        samples.push_back(static_cast<float>(value) * kScale);
    }
    return samples;
}

} // namespace ostrevane
