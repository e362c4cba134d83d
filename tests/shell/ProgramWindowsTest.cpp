// The program's real windows behind the shell: the control window it makes, the HUD panels it
// opens, rebuilds in their frames (then the pinned cues) and closes on quit.

#include "core/AppSettings.h"
#include "core/KeyStore.h"
#include "shell/Application.h"
#include "shell/ProgramWindows.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDWindowController.h"
#include "hud/TranslationHUDWindowController.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QSettings>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

class NoKeys final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString) override { co_return ReadResult(std::optional<QString>()); }
    QCoro::Task<Result<void>> write(QString, QString) override { co_return Result<void>(); }
};

struct Program {
    Program()
    {
        AppStateServices services;
        services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
        services.keyStore = std::make_shared<NoKeys>();
        services.recognizerFactory = std::make_shared<test::FakeSpeechRecognizerFactory>();
        services.captures = std::make_shared<test::FakeCaptureFactory>();
        ApplicationOptions options;
        options.sleepBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
        options.quitLoop = [this] { ++loopEnds; };
        application = std::make_unique<Application>(std::move(services), std::move(options));
        windows = std::make_unique<ProgramWindows>(*application);
        application->setWindowHooks(windows->hooks());
    }
    ~Program()
    {
        windows.reset();
        application.reset();
    }

    QTemporaryDir dir;
    std::unique_ptr<Application> application;
    std::unique_ptr<ProgramWindows> windows;
    int loopEnds = 0;
};

} // namespace

TEST(ProgramWindows, LaunchMakesTheControlWindowAndOpensThePanels)
{
    Program program;
    program.application->launch();

    QWidget* control = Application::findControlWindow();
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isVisible());
    // A first launch shows the first-run flow, whose least size the window takes.
    EXPECT_EQ(control->minimumSize(), QSize(760, 600));
    // Made at 900 x 760, and narrowed to the offscreen screen, 800 wide: never partly off it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(screen.width(), 900);
    EXPECT_EQ(control->height(), 760);
    EXPECT_TRUE(screen.contains(control->frameGeometry()));
    EXPECT_EQ(control->frameGeometry().width(), screen.width());
    ASSERT_NE(program.windows->suggestionHUD(), nullptr);
    EXPECT_NE(program.windows->suggestionHUD()->window(), nullptr);
    ASSERT_NE(program.windows->translationHUD(), nullptr);
    EXPECT_NE(program.windows->translationHUD()->window(), nullptr);
    // The panels are not the control window, whatever their titles.
    EXPECT_NE(program.windows->suggestionHUD()->window(), control);
}

TEST(ProgramWindows, RebuildMakesNewPanelsInTheFramesTheOldOnesHad)
{
    Program program;
    program.application->launch();
    const auto panels = [&] {
        return std::array<FloatingHUDPanel*, 2>{program.windows->suggestionHUD()->window(),
                                                program.windows->translationHUD()->window()};
    };
    const std::array<FloatingHUDPanel*, 2> old = panels();
    ASSERT_NE(old[0], nullptr);
    ASSERT_NE(old[1], nullptr);
    old[0]->setFrame(QRectF(700, 300, old[0]->frame().width(), old[0]->frame().height()));
    old[1]->setFrame(QRectF(140, 220, TranslationHUDWindowController::kContentWidth, 180));
    QTest::qWait(100); // each panel fits its height to its content, keeping its top
    const std::array<QRectF, 2> before = {old[0]->frame(), old[1]->frame()};
    const std::array<QPointer<FloatingHUDPanel>, 2> oldGuards = {old[0], old[1]};
    // An old panel's address may be given to a new one once the old is freed, so the panels are told apart by
    // a mark that only the old ones carry.
    static constexpr char kOldPanel[] = "ostrevane-test-old-panel";
    for (FloatingHUDPanel* panel : old)
        panel->setProperty(kOldPanel, true);

    program.application->reapplyStealth();

    const std::array<FloatingHUDPanel*, 2> rebuilt = panels();
    std::array<QPointer<FloatingHUDPanel>, 2> rebuiltGuards;
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        ASSERT_NE(rebuilt[i], nullptr) << i;
        EXPECT_FALSE(rebuilt[i]->property(kOldPanel).isValid()) << i << ": a new panel";
        EXPECT_EQ(rebuilt[i]->frame(), before[i]) << i;
        rebuiltGuards[i] = rebuilt[i];
    }
    // Released later in the loop: a panel may be closed from inside one of its own handlers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldGuards[0].isNull() && oldGuards[1].isNull()) << "the old panels are released";
    EXPECT_FALSE(rebuiltGuards[0].isNull() || rebuiltGuards[1].isNull()) << "the new panels stay";
    QTest::qWait(100);
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        EXPECT_EQ(rebuilt[i]->frame().x(), before[i].x()) << i;
        EXPECT_EQ(rebuilt[i]->frame().bottom(), before[i].bottom()) << i << ": the top edge stays (design coordinates grow upwards)";
    }
}

TEST(ProgramWindows, QuitClosesThePanelsOnceTheSessionIsSaved)
{
    Program program;
    program.application->launch();
    program.application->requestQuit();
    ASSERT_TRUE(test::waitUntil([&] { return program.loopEnds == 1; }, 10s));
    EXPECT_EQ(program.windows->suggestionHUD(), nullptr);
    EXPECT_EQ(program.windows->translationHUD(), nullptr);
}
