#pragma once

#include <QByteArray>

#include <pulse/stream.h>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace ostrevane {

class PulseConnection;

// A record stream on a PulseConnection. Made, used and destroyed with the connection's loop locked;
// its callbacks run on the pulse thread. Destroying it disconnects it and silences its callbacks.
class PulseRecordStream {
public:
    using Properties = std::vector<std::pair<const char*, QByteArray>>;

    PulseRecordStream(PulseConnection& connection, const char* name, const pa_sample_spec& spec,
                      const Properties& properties);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Told of every state change, and of each piece of recorded data (never of gaps).
    std::function<void(pa_stream_state_t)> onState;
    std::function<void(const void* data, std::size_t bytes)> onData;

    // Starts recording from the named source; false when the request could not even be sent.
    bool connect(const QByteArray& source, std::size_t fragmentBytes, pa_stream_flags_t flags);
    bool isValid() const { return m_stream != nullptr; }
    pa_stream_state_t state() const;
    // Disconnects and silences the stream but keeps the object, so that a callback of the stream
    // itself may call it; destroy it later.
    void detach();

private:
    void read();

    pa_stream* m_stream = nullptr;
    bool m_detached = false;
};

} // namespace ostrevane
