#pragma once

#include "engine/audio/LevelMeter.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrevane::test {

// True when the tests run with the private PulseAudio server of scripts/services.
bool pulseAvailable();

// Runs a command line tool to its end; returns its standard output, failing the test on an error.
QByteArray runTool(const QString& program, const QStringList& arguments);

// A spoken sentence made with espeak-ng and brought by sox to the given rate and channel count,
// as a WAV file that lives for the whole test program.
struct SpeechFixture {
    QString path;
    // Where the speech is, measured in its own canonical samples, in seconds.
    double activeStartSeconds = 0;
    double activeSeconds = 0;
};
const SpeechFixture& speechFixture(int sampleRateHz, int channels);

// Plays a file into a sink of the test server; the process runs until the file has been played.
std::unique_ptr<QProcess> playInto(const QString& sink, const QString& path);

// What a capture delivered, collected on the capture thread.
class ChunkCollector {
public:
    void add(const QByteArray& chunk);
    std::vector<QByteArray> chunks() const;
    std::vector<int> levels() const;
    std::size_t chunkCount() const;
    double capturedSeconds() const;
    // Marks the position from which the analysis below looks.
    void mark();
    std::vector<qint16> samplesSinceMark() const;
    std::vector<int> levelsSinceMark() const;

private:
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_chunks;
    std::vector<int> m_levels;
    std::size_t m_markChunk = 0;
    std::size_t m_markLevel = 0;
    LevelMeter m_meter;
};

// The span of windows of 20 ms louder than -40 dBFS: first and length, in seconds; nothing if none.
std::optional<std::pair<double, double>> activeSpan(const std::vector<qint16>& samples);
double rmsOf(const std::vector<qint16>& samples);

// Loads a null sink for one test and unloads it at the end unless the test did already.
class ScopedNullSink {
public:
    ScopedNullSink(const QString& name, int sampleRateHz, int channels);
    ~ScopedNullSink();
    void unload();
    QString monitor() const { return m_name + QStringLiteral(".monitor"); }

private:
    QString m_name;
    QString m_module;
};

// A microphone for one test: a null sink to play into and an input made over its monitor, as a
// real input is (not the monitor of an output). Unloaded at the end unless the test did already.
class ScopedMicrophone {
public:
    ScopedMicrophone(const QString& name, int sampleRateHz, int channels);
    ~ScopedMicrophone();
    void unload();
    QString source() const { return m_name; }
    QString sink() const { return m_name + QStringLiteral("_in"); }

private:
    QString m_name;
    ScopedNullSink m_sink;
    QString m_module;
};

// Puts the server's default devices back to the standard ones when the test ends.
class DefaultDevicesRestorer {
public:
    ~DefaultDevicesRestorer();
};

void setDefaultSink(const QString& sink);
void setDefaultSource(const QString& source);
// How many record streams the server's clients have open.
int recordStreamCount();

// Stops the test server and starts a new one on the same socket, with the standard devices, as a
// desktop's sound server restarts. Waits until the old one has gone and the new one answers.
void restartSoundServer();
// The two halves of a restart, for a test that needs the server gone for a while.
void stopSoundServer();
void startSoundServer();

} // namespace ostrevane::test
