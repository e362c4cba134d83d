/*
 * Drives command line audio tools through runTool to build speech WAV fixtures, load and unload
 * PulseAudio null sinks and remapped sources, switch default devices, and stop or restart the test
 * sound server. speechFixture caches one file per rate and channel pair in a temporary folder
 * shared by the whole program. It measures where the speech lies by converting the file to 16 kHz
 * mono 16-bit samples and passing them to activeSpan. ChunkCollector guards its chunk and level
 * lists with one mutex, so a capture thread can add while the test reads, and mark sets the
 * offsets that the SinceMark readers start from. The scoped sink and microphone classes keep the
 * module index that pactl printed and unload it at most once.
 */
#include "tests/support/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace ostrevane::test {

bool pulseAvailable()
{
    // Only the exact value 1 turns the server tests on; an unset variable or any other value gives
    // false.
    return qEnvironmentVariable("OSTREVANE_TEST_PULSE") == QLatin1String("1");
}

QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits up to 60 s. The EXPECT checks do not abort, so on a timeout or failure the call still
    // returns whatever standard output has been buffered, which may be empty.
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished) << program.toStdString() << " did not finish";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

namespace {

QTemporaryDir& fixtureDir()
{
    // A function-local static, made on first use and removed with its files at program exit, so
    // every fixture and the shared base recording live for the whole run.
    static QTemporaryDir dir;
    return dir;
}

std::vector<qint16> canonicalSamplesOf(const QString& path)
{
    // Converts to raw signed 16-bit little-endian samples at 16 kHz mono on standard output, the
    // format that activeSpan and ChunkCollector::capturedSeconds assume.
    const QByteArray raw = runTool(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("raw"),
                                                           QStringLiteral("-e"), QStringLiteral("signed"),
                                                           QStringLiteral("-b"), QStringLiteral("16"),
                                                           QStringLiteral("-r"), QStringLiteral("16000"),
                                                           QStringLiteral("-c"), QStringLiteral("1"),
                                                           QStringLiteral("-L"), QStringLiteral("-")});
    // Integer division drops a trailing odd byte: 32001 bytes give 16000 samples.
    std::vector<qint16> samples(static_cast<std::size_t>(raw.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(raw.constData() + i * 2);
    return samples;
}

} // namespace

const SpeechFixture& speechFixture(int sampleRateHz, int channels)
{
    // Keyed by the (rate, channels) pair. std::map nodes stay put when later keys are inserted, so
    // returned references stay valid for the program's life.
    static std::map<std::pair<int, int>, SpeechFixture> made;
    const auto key = std::make_pair(sampleRateHz, channels);
    if (auto it = made.find(key); it != made.end())
        return it->second;

    const QString base = fixtureDir().filePath(QStringLiteral("speech.wav"));
    // The espeak-ng recording is made once per run and then resampled for every key.
    if (!QFile::exists(base))
        runTool(QStringLiteral("espeak-ng"),
                {QStringLiteral("-w"), base, QStringLiteral("-s"), QStringLiteral("150"),
                 QStringLiteral("Thanks for joining the meeting. Let us go over the budget for next quarter.")});
    SpeechFixture fixture;
    // For example, 48000 Hz and 2 channels give speech-48000-2.wav.
    fixture.path = fixtureDir().filePath(QStringLiteral("speech-%1-%2.wav").arg(sampleRateHz).arg(channels));
    // Some silence on both ends, so that the start and the end of speech are clear in the capture.
    runTool(QStringLiteral("sox"), {base, QStringLiteral("-r"), QString::number(sampleRateHz), QStringLiteral("-c"),
                                    QString::number(channels), fixture.path, QStringLiteral("pad"),
                                    QStringLiteral("0.3"), QStringLiteral("0.3")});
    // Measured on the canonical 16 kHz mono version, so the seconds do not depend on the fixture's
    // own rate or channel count.
    const auto span = activeSpan(canonicalSamplesOf(fixture.path));
    // If no window passes the threshold, the test fails, but the fixture is still cached with both
    // times left at 0.
    EXPECT_TRUE(span);
    if (span) {
        fixture.activeStartSeconds = span->first;
        fixture.activeSeconds = span->second;
    }
    // The find above missed, so emplace always inserts here.
    return made.emplace(key, fixture).first->second;
}

std::unique_ptr<QProcess> playInto(const QString& sink, const QString& path)
{
    auto process = std::make_unique<QProcess>();
    // paplay's error output goes straight to the test's own stderr, while its standard output
    // stays readable through the process.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, path});
    // Waits only for the start, not for playback. The caller holds the process while the file
    // plays, and destroying a running QProcess kills it.
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
}

void ChunkCollector::add(const QByteArray& chunk)
{
    // Called on the capture thread while the test thread reads through the other members.
    std::lock_guard lock(m_mutex);
    m_chunks.push_back(chunk);
    // The meter may yield no level for a chunk, so levels and chunks are not one to one, which is
    // why mark keeps a separate offset for each.
    if (const auto level = m_meter.process(chunk))
        m_levels.push_back(*level);
}

std::vector<QByteArray> ChunkCollector::chunks() const
{
    std::lock_guard lock(m_mutex);
    return m_chunks;
}

std::vector<int> ChunkCollector::levels() const
{
    std::lock_guard lock(m_mutex);
    return m_levels;
}

std::size_t ChunkCollector::chunkCount() const
{
    std::lock_guard lock(m_mutex);
    return m_chunks.size();
}

double ChunkCollector::capturedSeconds() const
{
    std::lock_guard lock(m_mutex);
    qsizetype bytes = 0;
    for (const auto& chunk : m_chunks)
        bytes += chunk.size();
    // Assumes 16-bit mono at 16 kHz: 64000 bytes give 32000 samples, which is 2.0 s.
    return static_cast<double>(bytes) / 2 / 16000.0;
}

void ChunkCollector::mark()
{
    std::lock_guard lock(m_mutex);
    // Later chunks and levels are counted from these sizes; neither list ever shrinks, so the
    // offsets stay in range.
    m_markChunk = m_chunks.size();
    m_markLevel = m_levels.size();
}

std::vector<qint16> ChunkCollector::samplesSinceMark() const
{
    std::lock_guard lock(m_mutex);
    std::vector<qint16> samples;
    for (std::size_t i = m_markChunk; i < m_chunks.size(); ++i)
        for (qsizetype k = 0; k + 1 < m_chunks[i].size(); k += 2)
            samples.push_back(qFromLittleEndian<qint16>(m_chunks[i].constData() + k));
    return samples;
}

std::vector<int> ChunkCollector::levelsSinceMark() const
{
    std::lock_guard lock(m_mutex);
    return {m_levels.begin() + static_cast<std::ptrdiff_t>(m_markLevel), m_levels.end()};
}

std::optional<std::pair<double, double>> activeSpan(const std::vector<qint16>& samples)
{
    // 320 samples at 16 kHz make 20 ms.
    constexpr std::size_t window = 320; // 20 ms
    // -40 dBFS as a linear RMS amplitude is 0.01 of full scale.
    const double threshold = std::pow(10.0, -40.0 / 20);
    std::optional<std::size_t> first;
    std::size_t last = 0;
    // Only whole windows count; a partial window at the end is ignored.
    for (std::size_t w = 0; (w + 1) * window <= samples.size(); ++w) {
        double sum = 0;
        for (std::size_t i = w * window; i < (w + 1) * window; ++i)
            sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
        if (std::sqrt(sum / window) > threshold) {
            if (!first)
                first = w;
            last = w;
        }
    }
    if (!first)
        return std::nullopt;
    // Quiet windows between the first and last loud ones count toward the length. With loud
    // windows 15 through 124, the start is 15*320/16000 = 0.3 s and the length is 110*320/16000 =
    // 2.2 s.
    return std::make_pair(static_cast<double>(*first * window) / 16000.0,
                          static_cast<double>((last + 1 - *first) * window) / 16000.0);
}

double rmsOf(const std::vector<qint16>& samples)
{
    // Returning 0 for no samples avoids dividing by zero.
    if (samples.empty())
        return 0;
    double sum = 0;
    for (qint16 s : samples)
        sum += (s / 32768.0) * (s / 32768.0);
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

ScopedNullSink::ScopedNullSink(const QString& name, int sampleRateHz, int channels) : m_name(name)
{
    // pactl prints the new module's index, which unload needs later. If loading fails, the test
    // fails and m_module holds whatever was printed, so it may be empty and unload then does
    // nothing.
    m_module = QString::fromUtf8(
        runTool(QStringLiteral("pactl"),
                {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                 QStringLiteral("sink_name=") + name, QStringLiteral("rate=") + QString::number(sampleRateHz),
                 QStringLiteral("channels=") + QString::number(channels)})
            .trimmed());
}

ScopedNullSink::~ScopedNullSink()
{
    unload();
}

void ScopedNullSink::unload()
{
    // An empty index means the module was never loaded or is already unloaded, so an explicit
    // unload followed by the destructor unloads only once.
    if (m_module.isEmpty())
        return;
    runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
    m_module.clear();
}

// Members are built in declaration order, so m_sink exists before the remap source is loaded over
// its monitor.
ScopedMicrophone::ScopedMicrophone(const QString& name, int sampleRateHz, int channels)
    : m_name(name), m_sink(name + QStringLiteral("_in"), sampleRateHz, channels)
{
    m_module = QString::fromUtf8(runTool(QStringLiteral("pactl"),
                                         {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                          QStringLiteral("master=") + m_sink.monitor(),
                                          QStringLiteral("source_name=") + name})
                                     .trimmed());
}

ScopedMicrophone::~ScopedMicrophone()
{
    unload();
}

void ScopedMicrophone::unload()
{
    // The remapped source is unloaded before its master sink, the reverse of the order they were
    // loaded in.
    if (!m_module.isEmpty()) {
        runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
        m_module.clear();
    }
    m_sink.unload();
}

DefaultDevicesRestorer::~DefaultDevicesRestorer()
{
    // Sets fixed device names, whatever the defaults were before the test changed them.
    setDefaultSink(QStringLiteral("speakers"));
    setDefaultSource(QStringLiteral("microphone"));
}

void setDefaultSink(const QString& sink)
{
    runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sink});
}

void setDefaultSource(const QString& source)
{
    runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), source});
}

namespace {

QString soundServerDir()
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    // PULSE_SERVER must have the form unix:<dir>/native.
    EXPECT_TRUE(server.startsWith(QLatin1String("unix:")) && server.endsWith(QLatin1String("/native")))
        << server.toStdString();
    // mid(5) drops the unix: prefix and chopped(7) drops /native, so unix:/tmp/pa/native gives
    // /tmp/pa.
    return server.mid(5).chopped(7);
}

} // namespace

void stopSoundServer()
{
    QFile pidFile(soundServerDir() + QStringLiteral("/pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const QByteArray pid = pidFile.readAll().trimmed();
    // kill without a signal option sends SIGTERM.
    runTool(QStringLiteral("kill"), {QString::fromLatin1(pid)});
    // Gone once its process has ended (or is only waiting to be reaped).
    const auto gone = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        // The state letter follows the last closing parenthesis, because the command name inside
        // the parentheses may itself contain one. A missing stat file or the zombie state Z both
        // count as gone.
        return close >= 0 && line.mid(close + 2, 1) == "Z";
    };
    // Polls up to 200 times 50 ms, which is 10 s.
    for (int i = 0; i < 200 && !gone(); ++i)
        QThread::msleep(50);
    // In a void helper, a failed ASSERT returns only from this function; the calling test keeps
    // running unless it checks for a fatal failure.
    ASSERT_TRUE(gone()) << "the sound server did not stop";
}

void startSoundServer()
{
    const QString script =
        qEnvironmentVariable("OSTREVANE_SOURCE_DIR", QStringLiteral(OSTREVANE_SOURCE_DIR_DEFAULT))
        + QStringLiteral("/scripts/services/pulseaudio-start");
    // The start script prints the address it serves, which must equal PULSE_SERVER, so clients
    // reconnect on the same socket.
    EXPECT_EQ(QString::fromUtf8(runTool(script, {soundServerDir()})).trimmed(), qEnvironmentVariable("PULSE_SERVER"));
}

void restartSoundServer()
{
    // stopSoundServer waits until the old process is gone, so the new one can take the same socket
    // directory.
    stopSoundServer();
    startSoundServer();
}

int recordStreamCount()
{
    const QByteArray out = runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                             QStringLiteral("source-outputs")});
    // The server's own streams (the test microphone reads the "mic" monitor) are not clients'.
    int count = 0;
    // Counts only the lines whose driver is the native protocol module, which is how client
    // streams show up in this listing.
    for (const QByteArray& line : out.split('\n'))
        count += line.contains("protocol-native.c") ? 1 : 0;
    return count;
}

} // namespace ostrevane::test
