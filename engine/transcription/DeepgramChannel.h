#pragma once

#include "model/SessionModels.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QString>

#include <memory>
#include <optional>

namespace ostrevane {

struct DeepgramStream;

// One speaker's side of the cloud engine: its stream, the policy for opening the next one, what the
// user was told of its trouble and whether its audio reaches the service. The two speakers' channels
// never touch each other.
class DeepgramChannel {
public:
    static constexpr Milliseconds kErrorReportInterval{15000};
    static constexpr Milliseconds kMaxBackoff{30000};

    struct ShownError {
        Error error;
        bool endsWithSession = true; // the text speaks of a reconnection
    };

    DeepgramChannel(Speaker speaker, Clock& clock) : m_speaker(speaker), m_clock(clock) {}

    Speaker speaker() const { return m_speaker; }

    // The open or opening stream; none while the speaker has no socket.
    std::shared_ptr<DeepgramStream> stream;

    // Each failure in a row doubles the pause before the next stream may open (1 s up to 30 s);
    // anything heard on a stream starts the count over. Returns the pause and the count.
    std::pair<Milliseconds, int> recordFailure();
    void recordHealthy();
    bool inBackoff() const;

    // Connection trouble reaches the user at most once every 15 s; a report inside that time is
    // dropped, not delayed. True when `error` is to be shown now; it is then kept until its end.
    bool admitError(const Error& error, bool endsWithSession);
    const std::optional<ShownError>& shownError() const { return m_shownError; }
    std::optional<ShownError> takeShownError() { return std::exchange(m_shownError, std::nullopt); }

    // Why the speaker's audio does not reach the service now; nothing while it does. True when
    // that changed.
    bool setLinkTrouble(const std::optional<QString>& trouble);
    const std::optional<QString>& linkTrouble() const { return m_linkTrouble; }

private:
    const Speaker m_speaker;
    Clock& m_clock;
    int m_consecutiveFailures = 0;
    std::optional<SteadyTime> m_nextAttemptAt;
    std::optional<SteadyTime> m_lastErrorAt;
    std::optional<ShownError> m_shownError;
    std::optional<QString> m_linkTrouble;
};

} // namespace ostrevane
