// Makes the README's pictures on Qt's offscreen platform from a scripted state: the control window
// and the suggestion HUD during a session, and the control window with the debrief once it stopped.
// Usage: ostrevane_screenshots OUTPUT_FOLDER

#include "core/AppSettings.h"
#include "core/MeetingBrief.h"
#include "control/ControlWindow.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDWindowController.h"
#include "tests/core/AppStateFixture.h"
#include "tests/core/AppStateProbe.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <cstdio>

using namespace ostrevane;

namespace {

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

    test::AppStateFixture fixture;
    fixture.seed("onboardingCompleted=true\nmeetingTopic=Pilot budget with Northwind\n"
                 "meetingParticipants=Dana (CFO), Luis (Ops)\n"
                 "meetingContext=Goal: agree the pilot budget and a March start.\n");
    fixture.keyStore->answers.insert_or_assign(QStringLiteral("openrouter"),
                                               KeyStore::ReadResult(std::optional<QString>(QStringLiteral("sk-or-example"))));
    fixture.keyStore->answers.insert_or_assign(QStringLiteral("deepgram"),
                                               KeyStore::ReadResult(std::optional<QString>(QStringLiteral("dg-example"))));
    std::unique_ptr<AppState> state = fixture.make();
    QTest::qWait(200); // the keys are read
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

    // A session under way: both sides spoke, cues came, one answer to a typed question.
    const QDateTime now = QDateTime::currentDateTime();
    AppStateProbe::setIsRunning(*state, true);
    AppStateProbe::setStatus(*state, QStringLiteral("Listening (mic + system audio)"));
    AppStateProbe::setMicActive(*state, true);
    AppStateProbe::setSystemAudioActive(*state, true);
    AppStateProbe::setSessionElapsedLabel(*state, QStringLiteral("12:41"));
    AppStateProbe::setTranscript(*state, {
        Utterance::make(Speaker::Them, QStringLiteral("Our budget for the pilot is forty thousand."), now.addSecs(-95)),
        Utterance::make(Speaker::Me, QStringLiteral("Could we start the pilot in March?"), now.addSecs(-80)),
        Utterance::make(Speaker::Them, QStringLiteral("March is tight, Luis would need the hardware by February."), now.addSecs(-60)),
    });
    AppStateProbe::setSuggestions(*state, {
        Suggestion::make(CueKind::Answer, QStringLiteral("Forty thousand, for the pilot only."), std::nullopt, now.addSecs(-20),
                         QStringLiteral("what budget did they name?")),
        Suggestion::make(CueKind::Question, QStringLiteral("What would Luis need from us to make February work?"),
                         std::nullopt, now.addSecs(-40)),
        Suggestion::make(CueKind::Move, QStringLiteral("Offer a two-site pilot in March, full rollout after review."),
                         QStringLiteral("What if we start with two sites in March and review in May?"), now.addSecs(-55)),
    });
    if (hud.window())
        ok = savePanel(hud.window(), out.filePath(QStringLiteral("hud-session.png"))) && ok;
    ok = save(&control, out.filePath(QStringLiteral("control-window.png"))) && ok;

    // Stopped: the debrief is written and the report saved.
    AppStateProbe::setIsRunning(*state, false);
    AppStateProbe::setMicActive(*state, false);
    AppStateProbe::setSystemAudioActive(*state, false);
    AppStateProbe::setStatus(*state, QStringLiteral("Stopped — session saved"));
    AppStateProbe::setLastSummary(*state, summary());
    AppStateProbe::setLastSavedSession(*state, fixture.dir.filePath(QStringLiteral("2026-12-13_10-00-00.json")));
    AppStateProbe::setLastSavedPDF(*state, fixture.dir.filePath(QStringLiteral("2026-12-13_10-00-00.pdf")));
    ok = save(&control, out.filePath(QStringLiteral("debrief.png"))) && ok;

    hud.close();
    return ok ? 0 : 1;
}
