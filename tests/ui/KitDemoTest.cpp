#include "tests/ui/KitDemoWindow.h"

#include "ui/AutoHeightScroll.h"

#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

QString outputDir()
{
    const QByteArray build = qgetenv("OSTREVANE_BUILD_DIR");
    const QString dir = build.isEmpty() ? QDir::tempPath() + QStringLiteral("/ostrevane-ui")
                                        : QString::fromLocal8Bit(build) + QStringLiteral("/tests/ui/grabs");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// The demo holds every component; its grab is looked at by eye against the design's sizes and colours.
TEST(KitDemo, LaysOutEveryComponentAndGrabs)
{
    KitDemoWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);

    auto* scroll = window.findChild<AutoHeightScroll*>(QStringLiteral("cueScroll"));
    ASSERT_NE(scroll, nullptr);
    // The short cue list fits: exactly its own height, no scrolling.
    EXPECT_EQ(scroll->height(), scroll->content()->heightForWidth(scroll->viewport()->width()));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);

    const QString path = outputDir() + QStringLiteral("/kit-demo.png");
    ASSERT_TRUE(window.grab().save(path));
    std::printf("kit demo grab: %s\n", qPrintable(path));
}
