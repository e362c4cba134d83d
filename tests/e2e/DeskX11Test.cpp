// The real program's two HUDs on the desktop, as users run it: past its first run with the relay set and translation
// on, on an X server with a window manager and the compositor the test runs under (none, xcompmgr drawing shadows,
// picom with its shadows on with and without its sample configuration's rule). Outside each HUD's card and the room its
// own shadow takes, the screen reads as it did before the program started: at rest, all the while the suggestion HUD's
// card grows at a session's Start, and once the session has settled (the translation HUD shown by then as well).

#include "tests/e2e/FreshHome.h"
#include "tests/e2e/RelayLaunch.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMargins>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// A program built with the sanitizers on a loaded machine starts and renders slowly.
constexpr auto kSlow = 90s;

bool shadowsEveryWindow()
{
    return qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR") == QLatin1String("1")
        && qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_SHADOWS") == QLatin1String("1")
        && qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_PROGRAM") == QLatin1String("picom");
}

xcb_connection_t* x11()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A window of the program's as the X server holds it: where it is on the screen, and the room it says it has past
// what it shows.
struct Seen {
    QRect window;
    QMargins room;

    QRect card() const { return window.marginsRemoved(room); }
    bool operator==(const Seen&) const = default;
};

std::optional<Seen> seen(xcb_window_t id)
{
    xcb_connection_t* connection = x11();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    static const xcb_atom_t extents = [&] {
        const char* name = "_GTK_FRAME_EXTENTS";
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
            &std::free);
        return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    }();
    const auto geometryCookie = xcb_get_geometry(connection, id);
    const auto placeCookie = xcb_translate_coordinates(connection, id, root, 0, 0);
    const auto roomCookie = xcb_get_property(connection, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr), &std::free);
    Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(connection, placeCookie, nullptr),
                                                   &std::free);
    Reply<xcb_get_property_reply_t> room(xcb_get_property_reply(connection, roomCookie, nullptr), &std::free);
    if (!geometry || !place)
        return std::nullopt;
    Seen result{QRect(place->dst_x, place->dst_y, geometry->width, geometry->height), QMargins()};
    if (room && room->format == 32 && xcb_get_property_value_length(room.get()) == 16) {
        const auto* sides = static_cast<const uint32_t*>(xcb_get_property_value(room.get()));
        result.room = QMargins(int(sides[0]), int(sides[2]), int(sides[1]), int(sides[3]));
    }
    return result;
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Where in `checked` the screen `now` differs from `before`: how many pixels, and the first.
struct Difference {
    int pixels = 0;
    QPoint first;
};

Difference differing(const QImage& before, const QImage& now, const QRegion& checked)
{
    Difference difference;
    for (const QRect& part : checked) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x) {
                if (before.pixel(x, y) != now.pixel(x, y) && difference.pixels++ == 0)
                    difference.first = QPoint(x, y);
            }
        }
    }
    return difference;
}

// Around `card`: a ring 60 px wide, and down to 500 px below it.
QRegion around(const QRect& card, const QRect& screen)
{
    return QRegion(card.adjusted(-60, -60, 60, 500).intersected(screen));
}

class ProgramOnDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X11 test display";
        test::tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
        QTest::qWait(500);
        m_before = grabScreen();
        m_screen = m_before.rect();
        m_program.emplace(test::relayEnvironment(m_home));
        const auto painted = m_program->waitForLine(QStringLiteral("[Shell] control window painted"), kSlow);
        const auto panels = m_program->waitForLine(QStringLiteral("panels: suggestion HUD window"), kSlow);
        ASSERT_TRUE(painted && panels) << m_program->output().toStdString();
        m_control = test::lastCapture(*m_program, QStringLiteral("control window painted \\(window (0x[0-9a-f]+)\\)"));
        m_hud = test::lastCapture(*m_program, QStringLiteral("suggestion HUD window (0x[0-9a-f]+)"));
        m_translation = test::lastCapture(*m_program, QStringLiteral("translation HUD window (0x[0-9a-f]+)"));
        ASSERT_FALSE(m_hud.isEmpty() || m_translation.isEmpty()) << m_program->output().toStdString();
    }

    void TearDown() override
    {
        if (!m_program)
            return;
        ::kill(pid_t(m_program->pid()), SIGTERM);
        EXPECT_TRUE(m_program->waitForExit(kSlow)) << m_program->output().toStdString();
    }

    static xcb_window_t id(const QString& window) { return xcb_window_t(window.toULong(nullptr, 16)); }

    // Where the control window and its title bar are, with the shadow a compositor may draw of it: its content changes
    // as a session starts.
    QRegion controlWindow() const
    {
        const auto control = seen(id(m_control));
        return control ? QRegion(control->window.adjusted(-64, -96, 64, 64)) : QRegion();
    }

    // What a compositor that shadows every window draws of its own around `window`.
    static QRect withCompositorShadow(const QRect& window)
    {
        const int reach = shadowsEveryWindow() ? 28 : 0;
        return window.adjusted(-reach, -reach, reach, reach);
    }

    // The HUDs' windows at rest, each ending with its card's shadow's room: the screen around each reads as before.
    void expectAtRest(const char* when)
    {
        SCOPED_TRACE(when);
        QRegion windows = controlWindow();
        std::vector<Seen> shown;
        for (const QString& window : {m_hud, m_translation}) {
            const auto hud = seen(id(window));
            if (hud && test::tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).contains(
                           QStringLiteral("IsViewable"))) {
                shown.push_back(*hud);
                windows += withCompositorShadow(hud->window);
            }
        }
        ASSERT_FALSE(shown.empty());
        const QImage now = grabScreen();
        for (const Seen& hud : shown) {
            const Difference difference = differing(m_before, now, around(hud.card(), m_screen) - windows);
            if (difference.pixels == 0)
                continue;
            const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("ostrevane-desk-%1.png").arg(when));
            now.save(path);
            ADD_FAILURE() << difference.pixels << " pixels around the window at " << hud.window.x() << ","
                          << hud.window.y() << " " << hud.window.width() << "x" << hud.window.height()
                          << " read otherwise than without the program, the first at " << difference.first.x() << ","
                          << difference.first.y() << " (kept in " << path.toStdString() << ")";
        }
    }

    test::FreshHome m_home;
    std::optional<test::RunningProgram> m_program;
    QImage m_before;
    QRect m_screen;
    QString m_control;
    QString m_hud;
    QString m_translation;
};

} // namespace

TEST_F(ProgramOnDesk, TheScreenAroundTheHUDsReadsAsWithoutTheProgramAtRestAtStartAndInASession)
{
    // The launch's placements and the window manager's answers to them are over, and the card has held still.
    QTest::qWait(2500);
    expectAtRest("idle");
    const auto rest = seen(id(m_hud));
    ASSERT_TRUE(rest);

    test::tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_control});
    QTest::qWait(300);
    const qsizetype mark = m_program->mark();
    test::tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                           QStringLiteral("ctrl+Return")});
    // While the card grows its window reaches further for a while: past the card and its shadow's room as they were at
    // rest, nothing of it shows. (A compositor that shadows every window draws one around that window meanwhile.)
    QElapsedTimer since;
    since.start();
    int grabs = 0;
    while (!shadowsEveryWindow() && since.elapsed() < 3000) {
        const auto hud = seen(id(m_hud));
        const QImage now = grabScreen();
        const auto translation = seen(id(m_translation));
        if (!hud || !translation || seen(id(m_hud)) != hud) {
            QTest::qWait(5);
            continue;
        }
        ++grabs;
        // The translation HUD shows at the Start: whatever its window shows meanwhile is held once it has settled.
        const QRegion allowed = QRegion(hud->card().marginsAdded(rest->room)) + controlWindow() + translation->window;
        const Difference difference = differing(m_before, now, around(hud->card(), m_screen) - allowed);
        if (difference.pixels != 0) {
            const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("ostrevane-desk-start.png"));
            now.save(path);
            FAIL() << "at " << since.elapsed() << " ms after the Start, " << difference.pixels
                   << " pixels around the card of " << hud->card().width() << "x" << hud->card().height()
                   << " in a window of " << hud->window.width() << "x" << hud->window.height()
                   << " read otherwise than without the program, the first at " << difference.first.x() << ","
                   << difference.first.y() << " (kept in " << path.toStdString() << ")";
        }
        QTest::qWait(15);
    }
    EXPECT_TRUE(m_program->waitForLine(QStringLiteral("[Session] running"), 10s, mark))
        << m_program->output().toStdString();
    if (!shadowsEveryWindow()) {
        EXPECT_GT(grabs, 5);
    }
    QTest::qWait(2500);
    expectAtRest("session");
}
