/*
 * Makes key combinations global on X11: registerKey turns a Qt key into a keysym and then a
 * keycode, and grabs it on the root window under each Caps Lock and Num Lock variant. A single
 * process-wide HotKeyDispatcher, installed as a native event filter, maps registration ids to
 * managers through QPointer. On each key press it drops the lock bits from the event's state,
 * finds the manager whose keycode and modifier mask match, and queues that manager's action. Key
 * releases clear the held flag so repeats are suppressed. The modifier that carries Num Lock is
 * looked up once per connection and shared by grabs, ungrabs and matching.
 */
#include "platform/HotKeyManager.h"

#include "platform/Logging.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeySequence>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace ostrevane {

namespace {

const QString kTag = QStringLiteral("HotKeys");
constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;

// Null when there is no QGuiApplication or the platform is not xcb; isAvailable and registerKey
// both rely on this.
xcb_connection_t* x11Connection()
{
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The X keysym of the keys the shortcuts use: Latin letters and digits, Space, Return.
std::optional<xcb_keysym_t> keysymFor(int key)
{
    // The Qt letter codes are consecutive, so Qt::Key_C gives 'a' + 2 = 'c'. Qt digit codes equal
    // their ASCII values, which are also the X keysyms, so Qt::Key_5 stays 0x35.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return xcb_keysym_t('a' + (key - Qt::Key_A)); // the keysym of the unshifted letter
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return xcb_keysym_t(key);
    switch (key) {
    case Qt::Key_Space:
        return 0x0020;
    case Qt::Key_Return:
        return 0xff0d;
    default:
        return std::nullopt;
    }
}

// Each Qt modifier maps to one core X modifier bit, so Ctrl+Alt gives CONTROL | MOD_1.
std::uint16_t x11Modifiers(Qt::KeyboardModifiers modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// xcb replies and keycode lists are allocated with malloc, so they are released with free.
struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, MallocDeleter>;

} // namespace

// The one native event filter of the process: finds the registration a grabbed key press belongs
// to and queues its action. Key presses on the root window reach it on the GUI thread.
class HotKeyDispatcher final : public QAbstractNativeEventFilter {
public:
    static HotKeyDispatcher& instance()
    {
        static HotKeyDispatcher dispatcher;
        return dispatcher;
    }

    // Pre-increment from 0, so the first id is 1 and no id is handed out twice.
    std::uint32_t nextId() { return ++m_counter; }

    // The filter is installed on first use; adding an id that is already present overwrites its
    // manager.
    void add(std::uint32_t id, HotKeyManager* manager)
    {
        install();
        m_registry[id] = manager;
    }
    void remove(std::uint32_t id) { m_registry.erase(id); }

    // The modifiers that grabs must ignore: Caps Lock and whichever modifier carries Num Lock.
    std::uint16_t lockMasks(xcb_connection_t* connection)
    {
        // Finding the mask costs round trips to the server, so it is cached and only recomputed
        // for a different connection.
        if (connection != m_lockConnection) {
            m_lockConnection = connection;
            m_numLockMask = findNumLockMask(connection);
        }
        return XCB_MOD_MASK_LOCK | m_numLockMask;
    }
    // Stays MOD_2 until lockMasks has run for some connection.
    std::uint16_t numLockMask() const { return m_numLockMask; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // Only xcb events can be parsed here, and with nothing registered there is nothing to
        // match.
        if (eventType != "xcb_generic_event_t" || m_registry.empty())
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The high bit only marks events sent by another client; masking it lets those events
        // match as well.
        const std::uint8_t type = event->response_type & ~0x80;
        if (type == XCB_KEY_RELEASE) {
            // The modifiers may be let go first, so the key alone ends the hold.
            auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
            for (const auto& [id, manager] : m_registry) {
                if (manager && manager->m_keycode == release->detail) {
                    manager->m_held = false;
                    manager->m_releaseTime = release->time;
                }
            }
            return false;
        }
        if (type != XCB_KEY_PRESS)
            return false;
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Lock bits and pointer-button bits (above the low 8) are dropped. For example, Ctrl+Shift
        // pressed with Caps Lock on reads CONTROL|SHIFT|LOCK and becomes CONTROL|SHIFT, which
        // equals the registered mask.
        const std::uint16_t state = press->state & ~(XCB_MOD_MASK_LOCK | m_numLockMask) & 0xff;
        for (const auto& [id, manager] : m_registry) {
            // The comparison is exact, so a press with one extra modifier matches no registration.
            if (manager && manager->m_grabbed && manager->m_keycode == press->detail
                && manager->m_modifierMask == state) {
                // A key held down repeats its press: one action per press, as a hot key does. The
                // server repeats either as presses alone or as release-press pairs stamped with
                // the same time.
                const bool repeat =
                    manager->m_held || (manager->m_releaseTime && *manager->m_releaseTime == press->time);
                manager->m_held = true;
                if (repeat)
                    return true;
                // Looked up again when the queued call runs: the registration may be gone by then.
                const std::uint32_t wanted = id;
                QMetaObject::invokeMethod(
                    manager.data(),
                    [wanted] {
                        auto& registry = instance().m_registry;
                        const auto it = registry.find(wanted);
                        if (it != registry.end() && it->second)
                            it->second->trigger();
                    },
                    Qt::QueuedConnection);
                // Returning true consumes the event so it goes no further.
                return true;
            }
        }
        return false;
    }

private:
    void install()
    {
        // With no application yet, nothing is installed and the next add tries again.
        if (m_installed || !QCoreApplication::instance())
            return;
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_installed = true;
    }

    static std::uint16_t findNumLockMask(xcb_connection_t* connection)
    {
        KeySymbols symbols(xcb_key_symbols_alloc(connection));
        // Falls back to MOD_2 whenever the server's mapping cannot be read.
        if (!symbols)
            return XCB_MOD_MASK_2;
        XcbReply<xcb_keycode_t> numLockCodes(xcb_key_symbols_get_keycode(symbols.get(), kNumLockKeysym));
        XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (!numLockCodes || !mapping)
            return XCB_MOD_MASK_2;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        // The mapping has 8 rows of keycodes_per_modifier codes, and a row's index is its modifier
        // bit. A Num Lock keycode found in row 4 gives 1 << 4, which is MOD_2.
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                // The keycode list ends at XCB_NO_SYMBOL; zero entries in the mapping are empty
                // slots and match nothing.
                for (const xcb_keycode_t* n = numLockCodes.get(); code != 0 && *n != XCB_NO_SYMBOL; ++n) {
                    if (*n == code)
                        return std::uint16_t(1u << modifier);
                }
            }
        }
        return XCB_MOD_MASK_2;
    }

    std::uint32_t m_counter = 0;
    std::map<std::uint32_t, QPointer<HotKeyManager>> m_registry;
    xcb_connection_t* m_lockConnection = nullptr;
    std::uint16_t m_numLockMask = XCB_MOD_MASK_2;
    bool m_installed = false;
};

namespace {

// Each of the four variants of a grab: as is, with Caps Lock, with Num Lock, with both.
std::vector<std::uint16_t> lockVariants(std::uint16_t modifiers, std::uint16_t numLockMask)
{
    // X matches a grab's modifiers exactly, so a single grab would stop firing whenever Caps Lock
    // or Num Lock is on.
    return {modifiers, std::uint16_t(modifiers | XCB_MOD_MASK_LOCK), std::uint16_t(modifiers | numLockMask),
            std::uint16_t(modifiers | XCB_MOD_MASK_LOCK | numLockMask)};
}

xcb_window_t rootWindow(xcb_connection_t* connection)
{
    // Only the first screen's root window is grabbed on.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

} // namespace

HotKeyManager::HotKeyManager(QObject* parent) : QObject(parent) {}

HotKeyManager::~HotKeyManager()
{
    unregister();
}

bool HotKeyManager::isAvailable()
{
    return x11Connection() != nullptr;
}

bool HotKeyManager::registerKey(int key, Qt::KeyboardModifiers modifiers, std::function<void()> action)
{
    // Keeps each manager to at most one registration and one dispatcher entry.
    unregister();
    HotKeyDispatcher& dispatcher = HotKeyDispatcher::instance();
    m_action = std::move(action);
    m_id = dispatcher.nextId();
    // The id is taken even when the grab later fails, so id() is set while isGrabbed() stays
    // false.
    dispatcher.add(*m_id, this);

    const QString name = QKeySequence(int(modifiers) | key).toString(QKeySequence::PortableText);
    xcb_connection_t* connection = x11Connection();
    if (!connection) {
        // This flag is static, so it is shared by every manager and the message appears once per
        // process.
        static bool told = false;
        if (!told) {
            told = true;
            consoleLine(kTag, QStringLiteral("global hot keys are unavailable without an X11 display (platform \"%1\")")
                                  .arg(QGuiApplication::platformName()));
        }
        return false;
    }
    const std::optional<xcb_keysym_t> keysym = keysymFor(key);
    KeySymbols symbols(xcb_key_symbols_alloc(connection));
    // Only the first keycode that produces the keysym is grabbed.
    XcbReply<xcb_keycode_t> keycodes(keysym && symbols ? xcb_key_symbols_get_keycode(symbols.get(), *keysym) : nullptr);
    if (!keycodes || *keycodes == XCB_NO_SYMBOL) {
        consoleLine(kTag, name + QStringLiteral(" has no key on this keyboard; not registered"));
        return false;
    }
    const xcb_keycode_t keycode = *keycodes;
    const std::uint16_t mask = x11Modifiers(modifiers);
    // Called for its effect of caching the Num Lock mask, which lockVariants reads on the next
    // line.
    dispatcher.lockMasks(connection);
    const xcb_window_t root = rootWindow(connection);

    // Checked requests: a combination another client holds answers BadAccess here instead of
    // reaching the event queue as an error.
    std::vector<std::uint16_t> grabbed;
    bool taken = false;
    for (const std::uint16_t variant : lockVariants(mask, dispatcher.numLockMask())) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, root, variant, keycode,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Each check waits for the server's answer; any error means another client holds that
        // variant.
        if (XcbReply<xcb_generic_error_t> error{xcb_request_check(connection, cookie)}) {
            taken = true;
            break;
        }
        grabbed.push_back(variant);
    }
    // Variants grabbed before the failure are released, so a refused combination leaves no partial
    // grab behind.
    if (taken) {
        for (const std::uint16_t variant : grabbed)
            xcb_ungrab_key(connection, keycode, root, variant);
        xcb_flush(connection);
        consoleLine(kTag, name + QStringLiteral(" is taken by another application; this hot key is off"));
        return false;
    }
    // These are set only after all four grabs succeed, because the filter matches only grabbed
    // managers.
    m_keycode = keycode;
    m_modifierMask = mask;
    m_grabbed = true;
    return true;
}

void HotKeyManager::unregister()
{
    // Ungrabs use the cached Num Lock mask, the same one the grab used on this connection. Without
    // a connection, only the flag is cleared.
    if (m_grabbed) {
        if (xcb_connection_t* connection = x11Connection()) {
            const xcb_window_t root = rootWindow(connection);
            for (const std::uint16_t variant : lockVariants(m_modifierMask, HotKeyDispatcher::instance().numLockMask()))
                xcb_ungrab_key(connection, m_keycode, root, variant);
            xcb_flush(connection);
        }
        m_grabbed = false;
    }
    // Clearing both the action and the registry entry makes any still-queued call find nothing to
    // run.
    m_action = nullptr;
    if (m_id) {
        HotKeyDispatcher::instance().remove(*m_id);
        m_id.reset();
    }
}

// Reached only through the dispatcher's queued call, after the registry lookup succeeded.
void HotKeyManager::trigger()
{
    if (m_action)
        m_action();
}

} // namespace ostrevane
