/*
 * Wraps a libpulse threaded main loop and at most one context. The constructor starts the loop's
 * thread, and connect creates a context when needed, queuing callers until the state callback
 * reports ready or failure. Each query wraps its libpulse operation in a Request owned by
 * m_requests; answer replies to it at most once, and retire removes it. When the context fails or
 * is dropped, each unanswered request hears null and each connect waiter hears false. All of it
 * runs under the loop lock, which libpulse holds while calling back.
 */
#include "engine/audio/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

namespace ostrevane {

// Passed to libpulse as the callback's user data: owner lets the static callback reach the
// connection, and answered blocks a second reply at the end of a list.
struct PulseConnection::Request {
    PulseConnection* owner = nullptr;
    std::function<void(const void*)> done;
    bool answered = false;
};

void PulseConnection::LoopDeleter::operator()(pa_threaded_mainloop* loop) const
{
    // Stopping joins the loop thread first, so freeing the loop cannot race a running callback.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void PulseConnection::ContextDeleter::operator()(pa_context* context) const
{
    // The callbacks are cleared before disconnecting, so a state change reported by the disconnect
    // cannot reach a connection being torn down.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

PulseConnection::PulseConnection(QByteArray clientName)
    : m_clientName(std::move(clientName)), m_loop(pa_threaded_mainloop_new())
{
    // The thread runs from construction on; a context is made only later, by connect.
    pa_threaded_mainloop_start(m_loop.get());
}

PulseConnection::~PulseConnection()
{
    {
        Lock lock(*this);
        // Done under the lock, while the loop still exists, so the waiters and requests told null
        // or false here run safely against it.
        dropContext();
        onServerChanged = nullptr;
        onConnectionLost = nullptr;
    }
    // Joins the pulse thread; the loop's deleter runs here, after which nothing of ours is called.
    m_loop.reset();
}

void PulseConnection::makeContext()
{
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Ostrevane");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.dunmorra.Ostrevane");
    m_context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop.get()), m_clientName.constData(),
                                                 properties));
    pa_proplist_free(properties);
    // A fresh context has not been ready yet, so its first failure is not reported as a lost
    // connection.
    m_wasReady = false;
    pa_context_set_state_callback(
        m_context.get(), [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->handleState(); }, this);
    pa_context_set_subscribe_callback(
        m_context.get(),
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
            auto* connection = static_cast<PulseConnection*>(self);
            // Only events of the server facility are passed on, such as a changed default device.
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER
                && connection->onServerChanged)
                connection->onServerChanged();
        },
        this);
}

void PulseConnection::dropContext()
{
    // Pending queries die with the context without an answer; their waiters are told there is none.
    m_context.reset();
    // The lists are moved out before calling back, so a callback that adds a request or waiter
    // does not change the list being walked.
    auto requests = std::move(m_requests);
    for (auto& request : requests)
        if (!request->answered && request->done)
            request->done(nullptr);
    auto waiters = std::move(m_connectWaiters);
    for (auto& waiter : waiters)
        waiter(false);
}

void PulseConnection::connect(std::function<void(bool)> done)
{
    // A context still connecting just gains another waiter; a failed or terminated one falls
    // through and is replaced.
    if (m_context) {
        const pa_context_state_t state = pa_context_get_state(m_context.get());
        if (state == PA_CONTEXT_READY) {
            done(true);
            return;
        }
        if (PA_CONTEXT_IS_GOOD(state)) {
            m_connectWaiters.push_back(std::move(done));
            return;
        }
    }
    // A server that is not there must fail now, not be started behind the user's back.
    makeContext();
    m_connectWaiters.push_back(std::move(done));
    // When the connect call itself fails, handleState sees the failed context and tells every
    // waiter false before connect returns.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        handleState();
}

bool PulseConnection::isReady() const
{
    return m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
}

int PulseConnection::lastError() const
{
    // With no context the code reports a terminated connection rather than 0.
    return m_context ? pa_context_errno(m_context.get()) : PA_ERR_CONNECTIONTERMINATED;
}

QString PulseConnection::lastErrorText() const
{
    return QString::fromUtf8(pa_strerror(lastError()));
}

void PulseConnection::handleState()
{
    // Runs on each state change of the context, called by libpulse or directly by connect.
    const pa_context_state_t state = pa_context_get_state(m_context.get());
    if (state == PA_CONTEXT_READY) {
        m_wasReady = true;
        // Server events are subscribed on each transition to ready; the operation is not followed,
        // so its reference is dropped at once.
        pa_operation* subscribe = pa_context_subscribe(m_context.get(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        if (subscribe)
            pa_operation_unref(subscribe);
        auto waiters = std::move(m_connectWaiters);
        for (auto& waiter : waiters)
            waiter(true);
        return;
    }
    if (PA_CONTEXT_IS_GOOD(state))
        return;
    // Failed or terminated: whoever waits is told, queries in flight get no answer.
    auto waiters = std::move(m_connectWaiters);
    for (auto& waiter : waiters)
        waiter(false);
    auto requests = std::move(m_requests);
    for (auto& request : requests)
        if (!request->answered && request->done)
            request->done(nullptr);
    // Only a context that had reached ready reports a lost connection; a failed first attempt is
    // reported through the waiters alone.
    if (m_wasReady) {
        m_wasReady = false;
        if (onConnectionLost)
            onConnectionLost();
    }
}

PulseConnection::Request& PulseConnection::addRequest(std::function<void(const void*)> done)
{
    // The unique_ptr in the list gives the Request a stable address that libpulse can hold while
    // the query is in flight.
    auto request = std::make_unique<Request>();
    request->owner = this;
    request->done = std::move(done);
    m_requests.push_back(std::move(request));
    return *m_requests.back();
}

void PulseConnection::answer(Request* request, const void* info)
{
    if (request->answered)
        return;
    request->answered = true;
    // done is moved out before the call, so a second answer finds it empty.
    auto done = std::move(request->done);
    if (done)
        done(info);
}

void PulseConnection::retire(Request* request)
{
    // A linear search over the queries still in flight; an unknown pointer is ignored.
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if (it->get() == request) {
            m_requests.erase(it);
            return;
        }
    }
}

void PulseConnection::track(pa_operation* operation, Request& request)
{
    // A non-null operation means the query was sent and its callback will answer, so the reference
    // is not kept.
    if (operation) {
        pa_operation_unref(operation);
        return;
    }
    // A null operation means the query could not be sent, so the waiter gets null now and the
    // request is freed.
    PulseConnection* owner = request.owner;
    owner->answer(&request, nullptr);
    owner->retire(&request);
}

void PulseConnection::serverInfo(std::function<void(const pa_server_info*)> done)
{
    Request& request = addRequest([done = std::move(done)](const void* info) {
        done(static_cast<const pa_server_info*>(info));
    });
    // Without a ready context the answer is null, given before serverInfo returns.
    if (!isReady()) {
        answer(&request, nullptr);
        retire(&request);
        return;
    }
    track(pa_context_get_server_info(
              m_context.get(),
              [](pa_context*, const pa_server_info* info, void* data) {
                  auto* r = static_cast<Request*>(data);
                  PulseConnection* owner = r->owner;
                  owner->answer(r, info);
                  owner->retire(r);
              },
              &request),
          request);
}

template <typename Info>
void PulseConnection::infoByName(const QByteArray& name, std::function<void(const Info*)> done,
                                 pa_operation* (*query)(pa_context*, const char*,
                                                        void (*)(pa_context*, const Info*, int, void*), void*))
{
    Request& request = addRequest([done = std::move(done)](const void* info) { done(static_cast<const Info*>(info)); });
    if (!isReady()) {
        answer(&request, nullptr);
        retire(&request);
        return;
    }
    // Answered once with the device and once more at the end of the list (or only that, when the
    // name is unknown); the first call decides.
    track(query(
              m_context.get(), name.constData(),
              [](pa_context*, const Info* info, int endOfList, void* data) {
                  auto* r = static_cast<Request*>(data);
                  PulseConnection* owner = r->owner;
                  if (info)
                      owner->answer(r, info);
                  // Only the end-of-list call retires the request, which frees r, so r is not used
                  // afterwards.
                  if (endOfList) {
                      owner->answer(r, nullptr);
                      owner->retire(r);
                  }
              },
              &request),
          request);
}

void PulseConnection::sourceInfo(const QByteArray& name, std::function<void(const pa_source_info*)> done)
{
    // libpulse's by-name query matches the template's function-pointer type, so the same lookup
    // code serves sources and sinks.
    infoByName<pa_source_info>(name, std::move(done), &pa_context_get_source_info_by_name);
}

void PulseConnection::sinkInfo(const QByteArray& name, std::function<void(const pa_sink_info*)> done)
{
    infoByName<pa_sink_info>(name, std::move(done), &pa_context_get_sink_info_by_name);
}

} // namespace ostrevane
