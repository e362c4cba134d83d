#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace ostrevane::test {

// Holds every open of a file in one folder, by any thread of any process, until a handler has run: another
// program's step (a truncate, a rename) then lands at the very moment the code under test opens a file
// there, every time. Built on fanotify's permission events, which need CAP_SYS_ADMIN: `skipReason()` says
// why a gate could not be set (a test skips then).
//
// The handler runs on the gate's own thread; it must not open files in the folder itself (the gate would
// wait for itself), but may use descriptors opened before the gate was set, and rename.
class OpenGate {
public:
    OpenGate(const QString& folder, std::function<void(const QString& name)> onOpen);
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    // Empty when the gate holds opens.
    QString skipReason() const { return m_skipReason; }

private:
    void run();

    std::function<void(const QString&)> m_onOpen;
    int m_fanotify = -1;
    int m_stop = -1;
    QString m_skipReason;
    std::thread m_thread;
};

} // namespace ostrevane::test
