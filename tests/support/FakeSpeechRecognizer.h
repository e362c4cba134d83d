#pragma once

#include "platform/SpeechRecognizer.h"

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrevane::test {

// A recognizer whose answers the test scripts. By default each call answers at once with the next
// scripted result (or no results when none is left); with `hold()` calls wait until `releaseOne()`;
// with `runOn()` they take their time on a device the calls under way share.
class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    struct Call {
        std::vector<float> samples;
        DecodingOptions options;
    };

    // A device whose work the calls share, as the runtime's share the processor: a call needs `workSeconds`
    // (by its number and its samples) of the device to itself; while two calls are under way, each goes at
    // `sharedSpeed` of that speed.
    struct Device {
        std::function<double(std::size_t call, std::size_t samples)> workSeconds;
        double sharedSpeed = 0.5;
    };

    QCoro::Task<Result<std::vector<RecognitionResult>>> transcribe(std::vector<float> samples,
                                                                   DecodingOptions options) override;

    void script(Result<std::vector<RecognitionResult>> answer) { m_answers.push_back(std::move(answer)); }
    void scriptTexts(std::initializer_list<const char*> texts);
    void hold() { m_holding = true; }
    void releaseOne();
    void releaseAll();
    void runOn(Device device) { m_device = std::move(device); }
    // Moves the device on by `elapsed` (the test moves its clock alike); each call whose work is then done
    // answers, at the moment it ends.
    void work(std::chrono::milliseconds elapsed);
    // How long, at the present sharing, until the next call under way ends (whole milliseconds, rounded up).
    std::optional<std::chrono::milliseconds> untilNextEnd() const;
    // The calls the device has done, by number, in the order they ended.
    const std::vector<std::size_t>& ended() const { return m_ended; }

    const std::vector<Call>& calls() const { return m_calls; }
    int waiting() const { return static_cast<int>(m_waiters.size()); }

    std::optional<double> realTimeFactor() const override { return speed; }
    std::optional<double> speed; // as if measured when made
    std::optional<double> aloneRealTimeFactor() const override { return aloneSpeed; }
    std::optional<double> aloneSpeed; // as if measured when made, one speaker alone
    QString modelName() const override { return name; }
    QString name; // the model it stands for
    QString modelFile() const override { return file; }
    QString file; // the file it stands for

private:
    std::deque<Result<std::vector<RecognitionResult>>> m_answers;
    std::vector<Call> m_calls;
    bool m_holding = false;
    std::deque<std::function<void()>> m_waiters;
    std::optional<Device> m_device;
    struct Running {
        std::size_t call = 0;
        double workLeft = 0; // seconds of the device to itself
        std::function<void()> resume;
    };
    std::vector<Running> m_running;
    std::vector<std::size_t> m_ended;
    double speedOfEach() const;
};

// Makes FakeSpeechRecognizers, or fails with a scripted error.
class FakeSpeechRecognizerFactory final : public SpeechRecognizerFactory {
public:
    QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> create(SpeechRecognizerConfig config) override;

    void failNextWith(QString description) { m_failures.push_back(std::move(description)); }
    // Holds every later create() until release(), so the model stays loading; a test that holds must release
    // before it ends (the load owns its engine, which owns this factory).
    void hold() { m_holding = true; }
    void release();

    std::vector<SpeechRecognizerConfig> configs;
    std::shared_ptr<FakeSpeechRecognizer> lastCreated;
    std::optional<double> speed;      // given to the recognizers it makes
    std::optional<double> aloneSpeed; // given to the recognizers it makes
    QString modelName;           // given to the recognizers it makes
    QString modelFile;           // given to the recognizers it makes

private:
    std::deque<QString> m_failures;
    bool m_holding = false;
    std::deque<std::function<void()>> m_waiters;
};

} // namespace ostrevane::test
