/*
 * Creates a libpulse record stream on the connection's context and routes its state and read
 * callbacks to onState and onData. read drains every fragment readable at the moment, passing
 * recorded data on and skipping gaps. detach clears the libpulse callbacks and disconnects a live
 * stream. The destructor detaches before dropping its reference, so no libpulse callback for this
 * stream runs after it is destroyed.
 */
#include "engine/audio/PulseRecordStream.h"

#include "engine/audio/PulseConnection.h"

#include <pulse/proplist.h>

namespace ostrevane {

PulseRecordStream::PulseRecordStream(PulseConnection& connection, const char* name, const pa_sample_spec& spec,
                                     const Properties& properties)
{
    // With no context, or when libpulse refuses the stream, m_stream stays null: isValid is false,
    // connect returns false and state reports failed.
    if (!connection.context())
        return;
    pa_proplist* list = pa_proplist_new();
    for (const auto& [key, value] : properties)
        pa_proplist_sets(list, key, value.constData());
    m_stream = pa_stream_new_with_proplist(connection.context(), name, &spec, nullptr, list);
    pa_proplist_free(list);
    if (!m_stream)
        return;
    pa_stream_set_state_callback(
        m_stream,
        [](pa_stream* stream, void* self) {
            auto* owner = static_cast<PulseRecordStream*>(self);
            if (owner->onState)
                owner->onState(pa_stream_get_state(stream));
        },
        this);
    pa_stream_set_read_callback(
        m_stream, [](pa_stream*, std::size_t, void* self) { static_cast<PulseRecordStream*>(self)->read(); }, this);
}

PulseRecordStream::~PulseRecordStream()
{
    detach();
    if (m_stream)
        pa_stream_unref(m_stream);
}

void PulseRecordStream::detach()
{
    if (!m_stream || m_detached)
        return;
    m_detached = true;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    // Only a stream that is creating or ready is disconnected; a failed or terminated one is left
    // as it is.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
}

bool PulseRecordStream::connect(const QByteArray& source, std::size_t fragmentBytes, pa_stream_flags_t flags)
{
    if (!m_stream)
        return false;
    pa_buffer_attr attributes;
    // The value (uint32_t)-1 lets the server choose each of these; only fragsize, the amount
    // delivered per read on a record stream, is set.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(fragmentBytes);
    // An empty source name becomes null, so the server picks its default source.
    return pa_stream_connect_record(m_stream, source.isEmpty() ? nullptr : source.constData(), &attributes, flags)
        == 0;
}

pa_stream_state_t PulseRecordStream::state() const
{
    return m_stream ? pa_stream_get_state(m_stream) : PA_STREAM_FAILED;
}

void PulseRecordStream::read()
{
    // One read callback may find several fragments waiting, so it loops until none is readable.
    while (pa_stream_readable_size(m_stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A null pointer with a size is a gap in the recording: nothing to hand on.
        if (data && onData)
            onData(data, bytes);
        // Every peeked fragment, data or gap, is dropped before the next one can be peeked.
        pa_stream_drop(m_stream);
    }
}

} // namespace ostrevane
