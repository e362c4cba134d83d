#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

namespace ostrevane {

// One system-wide keyboard shortcut: a key with modifiers grabbed on the X11 root window, so it
// works whichever application is in front. Its action runs on the GUI thread, queued after the key
// event has been handled.
//
// A combination another client holds already fails quietly (a log line; the other shortcuts are
// unaffected). Without an X11 connection (Wayland, the offscreen platform) nothing is grabbed and
// the log says once that global hot keys are unavailable.
//
// Every registration takes a new process-wide id (the first is 1); ids are never reused, so an
// event for an old registration finds nothing. GUI thread only.
class HotKeyManager : public QObject {
    Q_OBJECT
public:
    explicit HotKeyManager(QObject* parent = nullptr);
    ~HotKeyManager() override;

    // Undoes any earlier registration, then grabs `key` (a Qt::Key: letters, Space, Return, …)
    // with `modifiers`, under every combination of Caps Lock and Num Lock. True when the grab
    // holds; false when the combination is taken, the key has no key code or there is no X11.
    bool registerKey(int key, Qt::KeyboardModifiers modifiers, std::function<void()> action);
    // Safe to call when nothing is registered.
    void unregister();

    bool isGrabbed() const { return m_grabbed; }
    std::optional<std::uint32_t> id() const { return m_id; }
    // Whether global hot keys can work in this process at all.
    static bool isAvailable();

private:
    friend class HotKeyDispatcher;
    void trigger();

    std::function<void()> m_action;
    std::optional<std::uint32_t> m_id;
    std::uint8_t m_keycode = 0;
    std::uint16_t m_modifierMask = 0;
    bool m_grabbed = false;
    bool m_held = false; // pressed and not yet released: repeats are not new presses
    std::optional<std::uint32_t> m_releaseTime; // X server time of the last release
};

} // namespace ostrevane
