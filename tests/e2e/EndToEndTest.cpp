// The whole program on a desktop: the real executable under Xvfb with openbox and a tray host, the
// keyring and the sound server of the test services, and the speech service and the language-model
// provider faked in this process on 127.0.0.1. What the program does is read back from its own
// console lines and from the X server (xdotool, xwininfo), and what it saved from the disk.

#include "core/SecretsStore.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/FakeSpeechServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/OtherX11Client.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using Reply = test::FakeLanguageModelServer::Reply;
using Request = test::FakeLanguageModelServer::Request;

namespace {

const QString kThemLine = QStringLiteral("our budget for the pilot is forty thousand");
const QString kMeLine = QStringLiteral("could we start the pilot in March");
const QString kVerdict = QStringLiteral("A crisp negotiation that settled the pilot budget.");
const QByteArray kDeepgramKey = "test-deepgram-key";
// A program built with the sanitizers on a loaded machine starts and renders slowly.
constexpr auto kSlow = 120s;

QString debriefJson()
{
    return QStringLiteral(R"({"overall":"%1","narrative":"They met, they agreed.","keyMoments":[],"topics":["pilot"],)"
                          R"("decisions":["start in March"],"actionItems":["send the plan"],)"
                          R"("contributions":{"me":["asked about March"],"them":["named the budget"]},)"
                          R"("userParticipation":{"strongMoments":[],"missedOpportunities":[]}})")
        .arg(kVerdict);
}


// The services a session talks to, answering as the real ones do.
struct FakeServices {
    FakeServices()
    {
        speech.expectDirect(kDeepgramKey);
        speech.expectLanguage(QStringLiteral("en"));
        // Each stream answers its first speech with one final line.
        speech.setAudioHandler([this](int socket, const QByteArray& pcm) {
            if (heard.count(socket) || test::FakeSpeechServer::rmsLevel(pcm) < 0.02)
                return;
            heard[socket] = true;
            speech.sendResult(socket, heard.size() % 2 == 1 ? kThemLine : kMeLine, true, true);
        });
        models.setHandler([](const Request& request) {
            const QString system = request.system();
            if (system.startsWith(QStringLiteral("You are a senior meeting analyst")))
                return Reply::completion(debriefJson());
            if (system.startsWith(QStringLiteral("You are a professional real-time interpreter")))
                return Reply::completion(QStringLiteral("[it] ") + request.user());
            if (system.startsWith(QStringLiteral("You are a meeting copilot. The user is IN a live conversation")))
                return Reply::completion(QStringLiteral("Forty thousand for the pilot."));
            return Reply::completion(QStringLiteral(R"({"cues":[{"kind":"question","text":"Is the budget fixed?"}]})"));
        });
    }

    test::FakeSpeechServer speech;
    test::FakeLanguageModelServer models;
    std::map<int, bool> heard;
};

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QStringList savedFiles(const QString& suffix)
{
    QStringList files;
    QDirIterator it(dataHome(), {QStringLiteral("*.") + suffix}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// The settings the program reads at launch: past the first-run flow, English, cues often.
void writeSettings()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/dunmorra/Ostrevane.conf");
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("onboardingCompleted"), true);
    settings.setValue(QStringLiteral("meetingLanguage"), QStringLiteral("English"));
    settings.setValue(QStringLiteral("suggestionPace"), QStringLiteral("frequent"));
    settings.setValue(QStringLiteral("translationEnabled"), false);
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

// The keys, where the program keeps them: the keyring, under its own service name.
void writeKeys()
{
    const SecretsStore store;
    ASSERT_TRUE(test::run(store.write(QString::fromLatin1(SecretsStore::kDeepgramAccount), QString::fromLatin1(kDeepgramKey))).ok());
    ASSERT_TRUE(test::run(store.write(QString::fromLatin1(SecretsStore::kOpenRouterAccount),
                                      QString::fromLatin1(test::FakeLanguageModelServer::kOpenRouterKey)))
                    .ok());
}

QProcessEnvironment programEnvironment(const FakeServices& services)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("OSTREVANE_DEEPGRAM_URL"), services.speech.baseUrl().toString());
    environment.insert(QStringLiteral("OSTREVANE_OPENROUTER_URL"), services.models.url().toString());
    environment.insert(QStringLiteral("OSTREVANE_ANTHROPIC_URL"), services.models.url().toString());
    environment.insert(QStringLiteral("OSTREVANE_LOG_BUTTONS"), QStringLiteral("1"));
    // Whether the report's renderer runs without its sandbox (as root) is the program's own decision.
    environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    return environment;
}

QString xdotool(const QStringList& arguments)
{
    const test::ToolResult result = test::runCommand(QStringLiteral("xdotool"), arguments);
    EXPECT_EQ(result.exitCode, 0) << "xdotool " << arguments.join(u' ').toStdString();
    return result.output.trimmed();
}

// "IsViewable", "IsUnMapped" or "IsUnviewable", as xwininfo reports the window's map state.
QString mapState(const QString& windowId)
{
    const test::ToolResult result = test::runCommand(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId});
    static const QRegularExpression state(QStringLiteral("Map State: (\\w+)"));
    const QRegularExpressionMatch match = state.match(result.output);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The window id a "[Shell] panels: … <name> window 0x…" line gave last.
QString panelWindow(const test::RunningProgram& program, const QString& name)
{
    const QRegularExpression line(QStringLiteral("panels:.*") + QRegularExpression::escape(name) +
                                  QStringLiteral(" window (0x[0-9a-f]+)"));
    QString id;
    for (QRegularExpressionMatchIterator it = line.globalMatch(program.output()); it.hasNext();)
        id = it.next().captured(1);
    return id;
}

// Where the button whose name starts with `name` was in its window, as the program's button query
// said last after `from`.
std::optional<QPoint> buttonCentre(const test::RunningProgram& program, const QString& name, qsizetype from)
{
    const QRegularExpression line(QStringLiteral("\\[Buttons\\] \"") + QRegularExpression::escape(name) +
                                  QStringLiteral("[^\"]*\" at (-?\\d+),(-?\\d+) in the window"));
    std::optional<QPoint> centre;
    for (QRegularExpressionMatchIterator it = line.globalMatch(program.output().mid(from)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        centre = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return centre;
}

void click(const QString& window, QPoint inWindow)
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
             QString::number(inWindow.x()), QString::number(inWindow.y()), QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

TEST(WholeProgram, SessionsFromTheControlWindowSaveTheirFilesEvenWhenQuitBySigterm)
{
    if (!test::pulseAvailable())
        GTEST_SKIP() << "needs the test services (scripts/services/with-test-services)";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X11 test display";
    test::DefaultDevicesRestorer restoreDevices;
    ASSERT_NO_FATAL_FAILURE(writeSettings());
    ASSERT_NO_FATAL_FAILURE(writeKeys());
    FakeServices services;
    // Another program holds Ctrl+Shift+D: that hot key stays off, the program runs on.
    test::OtherX11Client other;
    ASSERT_TRUE(other.grab(XK_d, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));

    test::RunningProgram program(programEnvironment(services));
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Shell] launched"), kSlow)) << program.output().toStdString();
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Shell] control window painted"), kSlow)) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(QStringLiteral("is taken by another application")));
    // Tests run as root here: the report below renders only because the program turned the sandbox off.
    if (::geteuid() == 0) {
        EXPECT_TRUE(program.output().contains(QStringLiteral("running as root: the PDF report renders without")));
    }

    // The control window is on screen under its title.
    static const QRegularExpression paintedWindow(QStringLiteral("control window painted \\(window (0x[0-9a-f]+)\\)"));
    const QString control = paintedWindow.match(program.output()).captured(1);
    ASSERT_FALSE(control.isEmpty()) << program.output().toStdString();
    // Only the control window goes by the program's name on screen: not the HUD panels, not the tray icon's
    // window. (Qt's own client-leader window, never mapped, carries the program's name too.)
    EXPECT_EQ(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QStringLiteral("^Ostrevane$")})
                  .split(u'\n'),
              QStringList{QString::number(control.toULongLong(nullptr, 16))});
    EXPECT_EQ(mapState(control), QStringLiteral("IsViewable"));

    // Start by a click on the control window's start button.
    const test::SpeechFixture& voice = test::speechFixture(48000, 1);
    qsizetype mark = program.mark();
    // Enabled once the keys are read from the keyring.
    static const QRegularExpression enabledStart(QStringLiteral("\\[Buttons\\] \"Start[^\"]*\" at [^\\n]*screen\\n"));
    ASSERT_TRUE(test::waitUntil([&] { return enabledStart.match(program.output()).hasMatch(); }, kSlow))
        << program.output().toStdString();
    const std::optional<QPoint> start = buttonCentre(program, QStringLiteral("Start"), 0);
    ASSERT_TRUE(start) << program.output().toStdString();
    click(control, *start);
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Session] running"), kSlow, mark)) << program.output().toStdString();

    // Both sides speak; each line reaches the transcript, and cues come.
    {
        auto them = test::playInto(QStringLiteral("speakers"), voice.path);
        ASSERT_TRUE(program.waitForLine(QStringLiteral("[Transcript] line 1 from THEM"), kSlow, mark)) << program.output().toStdString();
        auto me = test::playInto(QStringLiteral("mic"), voice.path);
        ASSERT_TRUE(program.waitForLine(QStringLiteral("[Transcript] line 2 from ME"), kSlow, mark)) << program.output().toStdString();
        ASSERT_TRUE(program.waitForLine(QStringLiteral("[Cues] new question cue"), kSlow, mark)) << program.output().toStdString();
        test::waitUntil([&] { return me->state() == QProcess::NotRunning && them->state() == QProcess::NotRunning; }, 60s);
    }

    // Ctrl+Shift+Space hides the suggestion HUD and shows it again.
    const QString hud = panelWindow(program, QStringLiteral("suggestion HUD"));
    ASSERT_FALSE(hud.isEmpty()) << program.output().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return mapState(hud) == QStringLiteral("IsViewable"); }, 30s));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+space")});
    EXPECT_TRUE(test::waitUntil([&] { return mapState(hud) == QStringLiteral("IsUnMapped"); }, 30s)) << mapState(hud).toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+space")});
    EXPECT_TRUE(test::waitUntil([&] { return mapState(hud) == QStringLiteral("IsViewable"); }, 30s)) << mapState(hud).toStdString();

    // Stop by a click on the same place's stop button: the session file and the report are written.
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Buttons] \"Stop"), kSlow, mark)) << program.output().toStdString();
    const std::optional<QPoint> stop = buttonCentre(program, QStringLiteral("Stop"), mark);
    ASSERT_TRUE(stop) << program.output().toStdString();
    mark = program.mark();
    click(control, *stop);
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Session] stopped"), kSlow, mark)) << program.output().toStdString();
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Session] report saved as"), 300s, mark)) << program.output().toStdString();
    ASSERT_EQ(savedFiles(QStringLiteral("json")).size(), 1);
    ASSERT_EQ(savedFiles(QStringLiteral("pdf")).size(), 1);
    {
        QFile file(savedFiles(QStringLiteral("json")).first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_EQ(saved.value(QStringLiteral("transcript")).toArray().size(), 2);
        EXPECT_EQ(saved.value(QStringLiteral("summary")).toObject().value(QStringLiteral("overall")).toString(), kVerdict);
        EXPECT_GT(QFileInfo(savedFiles(QStringLiteral("pdf")).first()).size(), 1000);
    }

    // The ask hot key, with the stopped session's transcript still held, gives the HUD the keyboard.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+Return")});
    EXPECT_TRUE(test::waitUntil([&] { return xdotool({QStringLiteral("getwindowfocus")}) == QString::number(hud.toULongLong(nullptr, 16)); }, 30s))
        << xdotool({QStringLiteral("getwindowfocus")}).toStdString() << " is focused, the HUD is " << hud.toStdString();

    // Stealth mode, switched on in the control window, takes it off the taskbar.
    const auto netState = [&] {
        return test::runCommand(QStringLiteral("xprop"), {QStringLiteral("-id"), control, QStringLiteral("_NET_WM_STATE")}).output;
    };
    EXPECT_FALSE(netState().contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    const std::optional<QPoint> stealth = buttonCentre(program, QStringLiteral("When ON"), 0);
    ASSERT_TRUE(stealth) << program.output().toStdString();
    click(control, *stealth);
    EXPECT_TRUE(test::waitUntil([&] { return netState().contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")); }, 30s))
        << netState().toStdString();
    click(control, *stealth);
    EXPECT_TRUE(test::waitUntil([&] { return !netState().contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")); }, 30s))
        << netState().toStdString();

    // A second launch, with the control window minimized, brings it back and ends at once.
    xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), control});
    ASSERT_TRUE(test::waitUntil([&] { return mapState(control) == QStringLiteral("IsUnMapped"); }, 30s))
        << mapState(control).toStdString();
    EXPECT_TRUE(program.running());
    {
        test::RunningProgram second(programEnvironment(services));
        ASSERT_TRUE(second.waitForExit(kSlow));
        EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
    }
    EXPECT_TRUE(test::waitUntil([&] { return mapState(control) == QStringLiteral("IsViewable"); }, 30s));

    // Start once more, by Ctrl+Return in the control window; SIGTERM while it runs still saves it.
    mark = program.mark();
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), control});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Session] running"), kSlow, mark)) << program.output().toStdString();
    {
        auto them = test::playInto(QStringLiteral("speakers"), voice.path);
        ASSERT_TRUE(program.waitForLine(QStringLiteral("[Transcript] line 1 from THEM"), kSlow, mark)) << program.output().toStdString();
        test::waitUntil([&] { return them->state() == QProcess::NotRunning; }, 60s);
    }
    ::kill(pid_t(program.pid()), SIGTERM);
    ASSERT_TRUE(program.waitForExit(300s)) << program.output().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(QStringLiteral("session saved; quitting"))) << program.output().toStdString();
    EXPECT_EQ(savedFiles(QStringLiteral("json")).size(), 2);

    EXPECT_TRUE(services.speech.rejections().isEmpty()) << services.speech.rejections().join(u'\n').toStdString();
    EXPECT_TRUE(services.models.problems().isEmpty()) << services.models.problems().join(u'\n').toStdString();
}

TEST(WholeProgram, ANamedPipeWhereTheSettingsFileBelongsHoldsUpNeitherTheLaunchNorSigterm)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X11 test display";
    FakeServices services;
    // SIGTERM to exit, with the settings file a regular file and then a named pipe: the pipe is never
    // opened, so it costs the quit nothing.
    std::map<bool, qint64> quitMs;
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a named pipe" : "a regular file");
        QTemporaryDir config;
        ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("dunmorra"))));
        const QString path = config.filePath(QStringLiteral("dunmorra/Ostrevane.conf"));
        if (pipe) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nmeetingLanguage=English\n");
        }
        QProcessEnvironment environment = programEnvironment(services);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        test::RunningProgram program(environment);
        ASSERT_TRUE(program.waitForLine(QStringLiteral("[Shell] launched"), kSlow)) << program.output().toStdString();
        if (pipe) {
            EXPECT_TRUE(program.output().contains(path + QStringLiteral(" is a named pipe, not a settings file")))
                << program.output().toStdString();
        }
        QTest::qWait(2000); // settled: the panels placed, the keys read
        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(program.pid()), SIGTERM);
        ASSERT_TRUE(program.waitForExit(60s)) << program.output().toStdString();
        quitMs[pipe] = quitting.elapsed();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
        if (pipe) {
            struct stat info {};
            EXPECT_TRUE(::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
        }
    }
    // Within a second of the regular file's quit (a pipe that was waited on took seconds).
    EXPECT_LT(quitMs[true], quitMs[false] + 1000) << quitMs[false] << " ms with a file";
}

TEST(WholeProgram, UnderAFileSizeLimitTheProgramOutlivesASettingsWriteThatFailsAndSaysSo)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X11 test display";
    FakeServices services;
    // A long meeting context: the settings file is larger than the limit the program runs under.
    QTemporaryDir config;
    ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("dunmorra"))));
    const QString path = config.filePath(QStringLiteral("dunmorra/Ostrevane.conf"));
    const QByteArray whole = "[General]\nonboardingCompleted=true\nmeetingContext=" + QByteArray(100'000, 'x') + "\n";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(whole), whole.size());
    }
    QProcessEnvironment environment = programEnvironment(services);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // As a shell with "ulimit -f 64" starts it: SIGXFSZ at its default, which would end the program at
    // its first write past the limit.
    test::RunningProgram program(environment, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(program.waitForLine(QStringLiteral("[Shell] control window painted"), kSlow)) << program.output().toStdString();
    // The panels' places are settings: written at the latest when the program quits.
    QTest::qWait(2000);
    ::kill(pid_t(program.pid()), SIGTERM);
    ASSERT_TRUE(program.waitForExit(60s)) << program.output().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.output().toStdString();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.output().contains(QStringLiteral("[AppState] settings could not be written to ") + path +
                                          QStringLiteral(" (File too large)")))
        << program.output().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == whole);
    EXPECT_EQ(QDir(config.filePath(QStringLiteral("dunmorra"))).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("Ostrevane.conf")});
}
