// Makes the README's pictures on Qt's offscreen platform from a scripted session: the control window
// and the suggestion HUD during a session, and the control window with the debrief once it stopped. The
// session runs as a user's would, on scripted parts (captures, language models, a manual clock).
// Usage: ostrevane_screenshots OUTPUT_FOLDER

#include "core/AppSettings.h"
#include "core/MeetingBrief.h"
#include "control/ControlWindow.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDWindowController.h"
#include "records/SessionStore.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/SessionDriver.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Where the tool stops when the session did not reach the state a picture shows.
bool reached(bool condition, const char* what)
{
    if (!condition)
        std::fprintf(stderr, "the session did not reach its state: %s\n", what);
    return condition;
}

bool save(QWidget* widget, const QString& path)
{
    QTest::qWait(300); // layouts and the views' deferred height reports settle
    const QPixmap picture = widget->grab();
    const bool saved = picture.save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(path), picture.width(), picture.height());
    return saved;
}

// A panel is translucent with rounded corners; on a page it reads better over the window colour.
bool savePanel(QWidget* panel, const QString& path)
{
    QTest::qWait(300);
    QImage picture(panel->size() * panel->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(panel->devicePixelRatio());
    picture.fill(QColor(0x2b, 0x2d, 0x31));
    QPainter painter(&picture);
    panel->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    const bool saved = picture.save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(path), picture.width(), picture.height());
    return saved;
}

SessionSummary summary()
{
    SessionSummary s;
    s.overall = QStringLiteral("A crisp negotiation: the pilot budget is settled and March is on the table.");
    s.narrative = QStringLiteral("Dana opened with the budget; you pushed for an earlier start.");
    s.topics = {QStringLiteral("pilot budget"), QStringLiteral("timeline")};
    s.decisions = {QStringLiteral("Pilot budget of 40k")};
    s.actionItems = {QStringLiteral("Send the March plan by Friday")};
    return s;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    QTemporaryDir dir;
    {
        QFile settings(dir.filePath(QStringLiteral("Ostrevane.conf")));
        if (!settings.open(QIODevice::WriteOnly))
            return 1;
        settings.write("[General]\nonboardingCompleted=true\nmeetingTopic=Pilot budget with Northwind\n"
                       "meetingParticipants=Dana (CFO), Luis (Ops)\n"
                       "meetingContext=Goal: agree the pilot budget and a March start.\n");
    }
    // The session starts at ten in the morning: its file is named after that.
    ManualClock clock(QDateTime(QDate(2026, 12, 13), QTime(10, 0)));
    auto captures = std::make_shared<test::FakeCaptureFactory>();
    auto factory = std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    auto questionModel = std::make_shared<test::ScriptedLanguageModel>();
    factory->languageModel = [questionModel](const QString&) -> std::shared_ptr<LanguageModel> { return questionModel; };
    for (int i = 0; i < 8; ++i)
        factory->cueModel->reply(QStringLiteral("{\"cues\":[]}")); // the cues of the picture are the ones delivered
    SessionStore store(dir.path());
    AppStateServices services = test::scriptedAppStateServices(dir, captures, factory);
    auto keyStore = std::make_shared<test::FakeKeyStore>();
    keyStore->answers.insert_or_assign(QStringLiteral("openrouter"),
                                       KeyStore::ReadResult(std::optional<QString>(QStringLiteral("sk-or-example"))));
    keyStore->answers.insert_or_assign(QStringLiteral("deepgram"),
                                       KeyStore::ReadResult(std::optional<QString>(QStringLiteral("dg-example"))));
    services.keyStore = keyStore;
    services.clock = &clock;
    services.sessionStore = &store;
    std::unique_ptr<AppState> state = std::make_unique<AppState>(std::move(services));
    test::SessionDriver driver(*state, *factory);
    // Still pictures: every fade at its end. The hot keys as an X11 desktop with them free registers them.
    Motion::setDurationScale(0);
    state->setRegisteredHotKeys(AppState::HotKey::ToggleHUD | AppState::HotKey::DebugMenu | AppState::HotKey::Rebuild |
                                AppState::HotKey::Ask);

    ControlWindow control(*state);
    control.resize(ControlWindow::kDefaultWidthPx, ControlWindow::kDefaultHeightPx);
    control.show();
    HUDWindowController hud(*state);
    hud.showWindow();

    bool ok = true;

    // A session under way for 12:41: both sides spoke, cues came, one answer to a typed question 20 s ago.
    driver.start();
    if (!reached(state->session()->isRunning(), "running"))
        return 1;
    driver.capture(true, true);
    driver.status(QStringLiteral("Listening (mic + system audio)"));
    clock.advance(12min + 21s);
    const QDateTime now = clock.wallNow().addSecs(20); // when the pictures are taken
    driver.say({
        Utterance::make(Speaker::Them, QStringLiteral("Our budget for the pilot is forty thousand."), now.addSecs(-95)),
        Utterance::make(Speaker::Me, QStringLiteral("Could we start the pilot in March?"), now.addSecs(-80)),
        Utterance::make(Speaker::Them, QStringLiteral("March is tight, Luis would need the hardware by February."), now.addSecs(-60)),
    });
    driver.cues({
        Suggestion::make(CueKind::Question, QStringLiteral("What would Luis need from us to make February work?"),
                         std::nullopt, now.addSecs(-40)),
        Suggestion::make(CueKind::Move, QStringLiteral("Offer a two-site pilot in March, full rollout after review."),
                         QStringLiteral("What if we start with two sites in March and review in May?"), now.addSecs(-55)),
    });
    questionModel->reply(QStringLiteral("Forty thousand, for the pilot only."));
    state->cues()->askQuestion(QStringLiteral("what budget did they name?"));
    if (!reached(test::waitUntil([&] { return !state->cues()->isAsking(); }) && state->suggestions()->rowCount() == 3,
                 "the question answered"))
        return 1;
    clock.advance(20s);
    if (!reached(state->session()->sessionElapsedLabel() == QStringLiteral("12:41") &&
                     !state->session()->lastError() && state->session()->micActive() &&
                     state->session()->systemAudioActive(),
                 "12:41 into the session, both sources heard, no error"))
        return 1;
    if (hud.window())
        ok = savePanel(hud.window(), out.filePath(QStringLiteral("hud-session.png"))) && ok;
    ok = save(&control, out.filePath(QStringLiteral("control-window.png"))) && ok;

    // Stopped: the debrief is written and the report saved.
    driver.stop(test::debriefReply(summary()));
    if (!reached(state->session()->lastSummary() && state->session()->lastSavedSession() &&
                     state->session()->lastSavedPDF() && !state->session()->lastError(),
                 "the session saved with its debrief and report"))
        return 1;
    ok = save(&control, out.filePath(QStringLiteral("debrief.png"))) && ok;

    hud.close();
    return ok ? 0 : 1;
}
