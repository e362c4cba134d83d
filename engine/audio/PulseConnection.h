#pragma once

#include <QByteArray>
#include <QString>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

#include <functional>
#include <list>
#include <memory>

namespace ostrevane {

// One client connection to the sound server, served by libpulse's own thread. Every callback it
// makes runs on that thread with the loop locked; any other thread takes a Lock before touching
// the connection or anything that belongs to it. Callbacks must not destroy the connection.
class PulseConnection {
public:
    explicit PulseConnection(QByteArray clientName);
    // Stops the thread; no callback runs after it returns. Never call it on the pulse thread.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection) : m_loop(connection.m_loop.get())
        {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // The rest is called with the loop locked.

    // Connects unless already connected; a connection that failed is made anew. `done` is told
    // whether the connection is ready, possibly before connect() returns.
    void connect(std::function<void(bool ready)> done);
    bool isReady() const;
    // The server's last error, as a code and as text.
    int lastError() const;
    QString lastErrorText() const;

    // Told on the pulse thread when the server's settings (such as the default devices) changed,
    // and when a ready connection was lost.
    std::function<void()> onServerChanged;
    std::function<void()> onConnectionLost;

    // Queries; `done` gets the answer, or null when there is none. The pointers live only during
    // the call.
    void serverInfo(std::function<void(const pa_server_info*)> done);
    void sourceInfo(const QByteArray& name, std::function<void(const pa_source_info*)> done);
    void sinkInfo(const QByteArray& name, std::function<void(const pa_sink_info*)> done);

    pa_context* context() const { return m_context.get(); }

private:
    struct LoopDeleter {
        void operator()(pa_threaded_mainloop* loop) const;
    };
    struct ContextDeleter {
        void operator()(pa_context* context) const;
    };
    struct Request;

    void makeContext();
    void dropContext();
    void handleState();
    Request& addRequest(std::function<void(const void*)> done);
    void answer(Request* request, const void* info);
    void retire(Request* request);
    static void track(pa_operation* operation, Request& request);
    // One device looked up by name, with either of libpulse's by-name queries.
    template <typename Info>
    void infoByName(const QByteArray& name, std::function<void(const Info*)> done,
                    pa_operation* (*query)(pa_context*, const char*, void (*)(pa_context*, const Info*, int, void*),
                                           void*));

    QByteArray m_clientName;
    std::unique_ptr<pa_threaded_mainloop, LoopDeleter> m_loop;
    std::unique_ptr<pa_context, ContextDeleter> m_context;
    bool m_wasReady = false;
    std::list<std::function<void(bool)>> m_connectWaiters;
    std::list<std::unique_ptr<Request>> m_requests;
};

} // namespace ostrevane
