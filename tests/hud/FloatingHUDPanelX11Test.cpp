// Runs on a private X server with openbox (see scripts/services/with-x11).
#include "hud/FloatingHUDPanel.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"

#include "tests/hud/DemoPanelContent.h"
#include "tests/hud/ServerFill.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Runs an X11 tool to its end and returns what it printed.
QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    bool done = false;
    QObject::connect(&process, &QProcess::finished, [&] { done = true; });
    if (!test::waitUntil([&] { return done; }, 10s)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        process.kill();
        process.waitForFinished();
        return {};
    }
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& arguments)
{
    return runTool(QStringLiteral("xdotool"), arguments);
}

QString property(WId window, const char* name)
{
    return runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(name)});
}

WId activeWindow()
{
    return xdotool({QStringLiteral("getactivewindow")}).toULongLong();
}

xcb_connection_t* x11()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The window a window manager has put `window` in (its frame); 0 where it has none.
xcb_window_t frameOf(xcb_window_t window)
{
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(x11(), xcb_query_tree(x11(), window), nullptr), &std::free);
    return tree && tree->parent != tree->root ? tree->parent : 0;
}

// The extents of a window's shape, its look, as the X server holds it, in the window's own pixels.
QRect shapeExtents(xcb_window_t window)
{
    std::unique_ptr<xcb_shape_query_extents_reply_t, decltype(&std::free)> reply(
        xcb_shape_query_extents_reply(x11(), xcb_shape_query_extents(x11(), window), nullptr), &std::free);
    if (!reply)
        return {};
    return QRect(reply->bounding_shape_extents_x, reply->bounding_shape_extents_y,
                 reply->bounding_shape_extents_width, reply->bounding_shape_extents_height);
}

void settle()
{
    // Lets the window manager and Qt exchange what a map or a focus change brings.
    QTest::qWait(300);
}

class PanelOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
        // An ordinary window of another kind holds the focus, as the user's meeting app would.
        auto* layout = new QVBoxLayout(&m_other);
        layout->addWidget(&m_otherField);
        m_other.setWindowTitle(QStringLiteral("Other"));
        m_other.setGeometry(100, 100, 400, 200);
        m_other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_other));
        m_other.activateWindow();
        ASSERT_TRUE(test::waitUntil([&] { return activeWindow() == m_other.winId(); }, 5s));
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &m_other; }, 5s));

        m_content = new test::DemoPanelContent;
        m_panel.setContent(m_content);
        const QRectF visible = *primaryAvailableDesignRect();
        m_panel.setFrame(QRectF(visible.x() + visible.width() - 460, visible.y() + visible.height() - 200, 440, 180));
    }

    void showPanel()
    {
        m_panel.orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
        settle();
    }

    // Where a point of the panel is on the screen, from the frame it means to have.
    QPoint onScreen(QPoint inPanel) const
    {
        return qtRectFromDesign(m_panel.frame(), primaryScreenHeight()).toRect().topLeft() + inPanel;
    }

    QWidget m_other;
    QLineEdit m_otherField;
    FloatingHUDPanel m_panel{QSizeF(440, 240)};
    test::DemoPanelContent* m_content = nullptr;
};

TEST_F(PanelOnX11, ShowsWithoutTakingTheFocus)
{
    showPanel();
    EXPECT_EQ(activeWindow(), m_other.winId());
    EXPECT_EQ(QApplication::activeWindow(), &m_other);
    EXPECT_EQ(QGuiApplication::focusWindow(), m_other.windowHandle());
    EXPECT_TRUE(m_otherField.hasFocus());
}

// The state hints the panel asks for that the running window manager knows (openbox has no sticky
// state: "on every desktop" is its desktop number 0xFFFFFFFF alone).
QStringList expectedStates()
{
    const QString supported = runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")});
    QStringList states;
    for (const char* hint : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_SKIP_PAGER"}) {
        if (supported.contains(QLatin1String(hint)))
            states << QString::fromLatin1(hint);
    }
    return states;
}

TEST_F(PanelOnX11, FloatsOnEveryDesktopOutOfTaskbarAndPager)
{
    const QStringList expected = expectedStates();
    ASSERT_TRUE(expected.contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    ASSERT_TRUE(expected.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    showPanel();
    // The window manager forgets a window's state when it is hidden: showing it again brings it back.
    for (const char* when : {"first shown", "shown again"}) {
        SCOPED_TRACE(when);
        const QString state = property(m_panel.winId(), "_NET_WM_STATE");
        for (const QString& hint : expected)
            EXPECT_TRUE(state.contains(hint)) << hint.toStdString() << " missing from " << state.toStdString();
        EXPECT_TRUE(property(m_panel.winId(), "_NET_WM_DESKTOP").endsWith(QLatin1String("= 4294967295")));
        m_panel.orderOut();
        settle();
        showPanel();
    }
}

TEST_F(PanelOnX11, IsCutToItsRoundedShapeWithoutACompositor)
{
    ASSERT_FALSE(X11WindowHints::translucentWindowsShown()) << "openbox composites nothing";
    showPanel();
    EXPECT_FALSE(m_panel.translucent());
    const QRegion shape = m_panel.mask();
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(439, 179)));
    EXPECT_TRUE(shape.contains(QPoint(220, 90)));
    EXPECT_TRUE(shape.contains(QPoint(220, 0)));
}

TEST_F(PanelOnX11, WhereItHasNotPaintedTheWindowShowsItsCardNotWhite)
{
    // The card the content paints: see-through a little, over the window's own colour.
    const QColor card = QColor::fromRgbF(0.08f, 0.08f, 0.1f, 0.94f);
    m_panel.setCardColor(card);
    showPanel();
    const QColor window = m_panel.palette().color(QPalette::Window);
    // Where the content paints something else than its card (its light field), so that what is read is the fill.
    const std::optional<test::ServerPixel> read = test::serverFill(m_panel.winId(), m_content->field()->geometry().center());
    ASSERT_TRUE(read);
    const QRgb fill = read->pixel;
    const auto mixed = [&](qreal cardPart, qreal windowPart) {
        return static_cast<int>(std::lround((cardPart * 0.94 + windowPart * 0.06) * 255));
    };
    EXPECT_NEAR(qRed(fill), mixed(card.redF(), window.redF()), 1);
    EXPECT_NEAR(qGreen(fill), mixed(card.greenF(), window.greenF()), 1);
    EXPECT_NEAR(qBlue(fill), mixed(card.blueF(), window.blueF()), 1);
}

TEST_F(PanelOnX11, TakesTypingAfterAClick)
{
    showPanel();
    const QPoint field = onScreen(m_content->field()->geometry().center());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(field.x()),
             QString::number(field.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(test::waitUntil([&] { return m_content->field()->hasFocus(); }, 5s));
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("hello")});
    EXPECT_TRUE(test::waitUntil([&] { return m_content->field()->text() == QLatin1String("hello"); }, 5s))
        << m_content->field()->text().toStdString();
    EXPECT_TRUE(m_otherField.text().isEmpty());
}

// Where the X server has the panel's window: (x, y, width, height) in Qt's coordinates.
QRect serverGeometry(WId window)
{
    const QString info = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    const auto number = [&](const char* label) {
        const qsizetype at = info.indexOf(QLatin1String(label));
        return at < 0 ? -1 : info.mid(at + qsizetype(qstrlen(label))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"), number("Height:"));
}

TEST_F(PanelOnX11, FitsRightAfterShowingFromTheFrameItMeans)
{
    const QRectF before = m_panel.frame();
    m_panel.orderFront();
    // Before the window manager has placed the window, Qt may still report it at the origin.
    m_panel.contentHeightChanged(120.4);
    const QRectF fitted(before.x(), before.y() + before.height() - 121, before.width(), 121);
    EXPECT_EQ(m_panel.frame(), fitted);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
    settle();
    EXPECT_EQ(serverGeometry(m_panel.winId()), qtRectFromDesign(fitted, primaryScreenHeight()).toRect());
}

TEST_F(PanelOnX11, MovesWhenDraggedByItsBackground)
{
    showPanel();
    const QRectF before = m_panel.frame();
    const QPoint grip = onScreen(QPoint(200, 150));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grip.x()),
             QString::number(grip.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
    settle();
    for (const QPoint step : {QPoint(-30, 20), QPoint(-60, 40)}) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grip.x() + step.x()),
                 QString::number(grip.y() + step.y())});
        settle();
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(test::waitUntil([&] { return m_panel.movedByUser(); }, 5s));
    EXPECT_EQ(m_panel.frame(), before.translated(-60, -40));

    // The real window followed.
    EXPECT_EQ(serverGeometry(m_panel.winId()), qtRectFromDesign(m_panel.frame(), primaryScreenHeight()).toRect());

    // A grab of the whole screen to look at.
    const QString path = QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
                             .filePath(QStringLiteral("hud-demo-panel-x11.png"));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
}

TEST_F(PanelOnX11, AMoveByAnotherProgramIsFollowedRememberedAndKeptByTheNextPanel)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
    m_panel.setFrameAutosaveName(QStringLiteral("OstrevaneSuggestionHUD"), &settings);
    showPanel();
    m_panel.contentHeightChanged(150);
    settle();
    const QSizeF size = m_panel.frame().size();

    // The window manager (here on xdotool's request) moves the window: the panel's frame follows.
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(m_panel.winId()),
             QStringLiteral("300"), QStringLiteral("600")});
    const QRectF moved = designRectFromQt(QRectF(QPointF(300, 600), size), primaryScreenHeight());
    ASSERT_TRUE(test::waitUntil([&] { return m_panel.frame() == moved; }, 5s))
        << m_panel.frame().x() << "," << m_panel.frame().y();
    EXPECT_TRUE(m_panel.movedByUser());
    EXPECT_EQ(serverGeometry(m_panel.winId()), QRect(QPoint(300, 600), size.toSize()));
    EXPECT_EQ(m_panel.preferredTop(), moved.y() + moved.height());
    const QString stored = settings.value(QStringLiteral("windowFrames/OstrevaneSuggestionHUD")).toString();

    // A height report afterwards keeps the new top edge, and the window stays where it was put.
    m_panel.contentHeightChanged(120);
    settle();
    EXPECT_EQ(serverGeometry(m_panel.winId()).topLeft(), QPoint(300, 600));

    // The panel made again (as a rebuild does) opens where the window was moved, not where it began.
    m_panel.orderOut();
    FloatingHUDPanel rebuilt(QSizeF(440, 240));
    rebuilt.setFrame(QRectF(1140, 20, 440, 180));
    rebuilt.setFrameAutosaveName(QStringLiteral("OstrevaneSuggestionHUD"), &settings);
    EXPECT_EQ(qtRectFromDesign(rebuilt.frame(), primaryScreenHeight()).toRect().topLeft(), QPoint(300, 600));
    EXPECT_FALSE(stored.isEmpty());
}

// A panel that knows how tall its content can get: at rest its window ends with its card. A fit past that has the
// window asked for at the whole reach while the window and the window manager's frame stay cut to the card that showed;
// once the window has come, the new card is shown in it, cut to at once. Within the reach a card changes inside the
// window with nothing asked of the window manager, whether a fit or a frame given to it changed it, and once the card has
// held still the window is cut back to it.
// What the window says of the room around what it shows (left, right, top, bottom), as window managers read it.
std::optional<QMargins> clientSideExtents(xcb_window_t window)
{
    xcb_connection_t* connection = x11();
    const char* name = "_GTK_FRAME_EXTENTS";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return std::nullopt;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* sides = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]), static_cast<int>(sides[1]),
                    static_cast<int>(sides[3]));
}

TEST_F(PanelOnX11, APanelWithAReachChangesItsCardInsideItsWindowCutToTheCard)
{
    m_panel.setLargestContentSize(QSizeF(0, 520));
    m_panel.contentHeightChanged(180);
    showPanel();
    ASSERT_FALSE(m_panel.translucent()) << "runs without a compositor";
    const auto id = static_cast<xcb_window_t>(m_panel.winId());
    const xcb_window_t frame = frameOf(id);
    ASSERT_NE(frame, 0U) << "framed by the window manager";
    const int width = qRound(m_panel.frame().width());
    const auto cutTo = [&](const char* step, int cardHeight) {
        SCOPED_TRACE(step);
        const QRect card = QRect(QPoint(0, 0), m_panel.size()).marginsRemoved(m_panel.cardMargins());
        // The rounded corners' polygon may fall a pixel inside the card's edge.
        const QRect own = shapeExtents(id);
        for (const auto& [edge, want] : {std::pair{own.left(), card.left()}, std::pair{own.top(), card.top()},
                                         std::pair{own.right(), card.left() + width - 1},
                                         std::pair{own.bottom(), card.top() + cardHeight - 1}})
            EXPECT_LE(std::abs(edge - want), 1) << "window cut to " << own.y() << "+" << own.height() << ", card "
                                                << card.y() << "+" << cardHeight;
        EXPECT_EQ(shapeExtents(frame), own) << "the frame cut like the window";
    };
    const auto windowHeight = [&] { return serverGeometry(m_panel.winId()).height(); };
    cutTo("shown", 180);
    EXPECT_EQ(windowHeight(), 180) << "the window ends with the card";

    m_panel.contentHeightChanged(400);
    EXPECT_EQ(m_panel.frame().height(), 400);
    cutTo("asked for a larger window: still the card that showed", 180);
    ASSERT_TRUE(test::waitUntil([&] { return shapeExtents(id).height() >= 399; }, 5s)) << "the new card showed";
    EXPECT_GE(windowHeight(), 520) << "the window at its reach";
    cutTo("grown by a fit", 400);
    const int reach = windowHeight();
    EXPECT_EQ(clientSideExtents(id), QMargins(0, 0, 0, reach - 400)) << "the window says where its card is";

    QRectF given = m_panel.frame();
    given.adjust(0, 150, 0, 0); // 150 shorter under the same top edge (design y grows upwards)
    m_panel.setFrame(given);
    EXPECT_EQ(m_panel.frame().height(), 250);
    cutTo("a shorter frame given", 250);
    m_panel.contentHeightChanged(120);
    cutTo("shrunk by a fit", 120);
    settle();
    cutTo("after the window manager's own turn", 120);
    EXPECT_LE(windowHeight(), reach);

    ASSERT_TRUE(test::waitUntil([&] { return windowHeight() == 120; }, 5s)) << "cut back to the card at rest";
    cutTo("at rest", 120);
    EXPECT_EQ(serverGeometry(frame).height(), 120) << "and so is the frame";
    EXPECT_EQ(clientSideExtents(id), std::nullopt) << "nothing but the card";
}

} // namespace
