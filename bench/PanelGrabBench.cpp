// How long a floating panel holds the X server while its card changes size, without a compositor, with the longest
// texts a HUD shows on its card: an answer of 40,000 characters and long runs of combining marks, as the network may
// send them. The card grows and shrinks 40 times. Each hold is read from the panel's own debug log (from the grab's
// request until the request that ends it is sent: at least as long as the server was held). Beside it, another
// program's connection asks the server for something small back to back the whole time: its longest wait while the
// card changes counts everything else as well (the window manager's own work on the new size, the server copying the
// pictures in, the machine's load), against its longest wait over as long without any change. Run on an idle machine
// and with every core kept busy by as many busy loops.
//
// Needs an X server with a window manager and no compositor: scripts/bench runs it under scripts/services/with-x11.
#include "hud/FloatingHUDPanel.h"
#include "platform/X11WindowHints.h"

#include "tests/support/BusyMachine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>


using namespace ostrevane;

namespace {

// Another program on the same X server: a round trip after another, each timed.
class ServerProbe {
public:
    ServerProbe()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const auto start = std::chrono::steady_clock::now();
                free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
                const auto waited = std::chrono::steady_clock::now() - start;
                std::lock_guard lock(m_mutex);
                m_longest = std::max(m_longest, waited);
            }
        });
    }
    ~ServerProbe()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    ServerProbe(const ServerProbe&) = delete;
    ServerProbe& operator=(const ServerProbe&) = delete;

    bool connected() const { return m_thread.joinable(); }
    // The longest single wait since the last call, in milliseconds.
    double takeLongestMs()
    {
        std::lock_guard lock(m_mutex);
        const double ms = std::chrono::duration<double, std::milli>(m_longest).count();
        m_longest = {};
        return ms;
    }

private:
    xcb_connection_t* m_connection;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::chrono::steady_clock::duration m_longest{};
};

// The card's text: an answer of 40,000 characters and runs of hundreds of combining marks on single letters.
QWidget* longestContent()
{
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(28, 30, 38));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    content->setPalette(palette);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 14, 14, 14);
    QString answer;
    const QString sentence = QStringLiteral("They promised twelve percent growth across all three regions, by the end of "
                                            "the second quarter, with the pilot signed off in March. ");
    while (answer.size() < 40000)
        answer += sentence;
    answer.truncate(40000);
    QString marks;
    for (int letter = 0; letter < 40; ++letter) {
        marks += QLatin1Char('a' + letter % 26);
        for (int mark = 0; mark < 300; ++mark)
            marks += QChar(0x0300 + mark % 0x70);
        marks += QLatin1Char(' ');
    }
    for (const QString& text : {marks, answer}) {
        auto* label = new QLabel(text);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addStretch();
    return content;
}

// Every hold of the X server the panel's debug log tells, in milliseconds.
std::vector<double>* g_holds = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void collectHolds(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QRegularExpression held(QStringLiteral("held the X server for ([0-9.]+) ms"));
    if (const auto match = held.match(message); match.hasMatch() && g_holds) {
        g_holds->push_back(match.captured(1).toDouble());
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Lets the panel and the window manager do what a change left them to do.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_PanelCardChangeServerHold(benchmark::State& state)
{
    const bool busy = state.range(0) != 0;
    if (!X11WindowHints::available() || X11WindowHints::translucentWindowsShown()) {
        state.SkipWithError("needs an X server without a compositor (scripts/services/with-x11)");
        return;
    }
    FloatingHUDPanel panel(QSizeF(440, 300));
    panel.setContent(longestContent());
    panel.setCornerRadius(16);
    panel.setCardColor(QColor(28, 30, 38));
    // The card changes within the window's reach, as the HUD's does: each change is one step under a grab.
    panel.setLargestContentSize(QSizeF(440, 640));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    panel.setFrame(QRectF(screen.right() - 480, screen.height() - 340, 440, 300));
    panel.orderFront();
    settle(800);
    ServerProbe probe;
    if (!probe.connected()) {
        state.SkipWithError("no second connection to the X server");
        return;
    }
    std::optional<test::BusyMachine> load;
    if (busy)
        load.emplace();
    settle(300);
    // As long without any change: what the other program waits anyway.
    probe.takeLongestMs();
    double baseline = 0;
    for (int i = 0; i < 8; ++i) {
        settle(120);
        baseline = std::max(baseline, probe.takeLongestMs());
    }
    std::vector<double> holds;
    g_holds = &holds;
    QLoggingCategory::setFilterRules(QStringLiteral("com.dunmorra.Ostrevane.X11WindowHints.debug=true"));
    g_previousHandler = qInstallMessageHandler(collectHolds);
    double longest = 0;
    std::vector<double> waits;
    bool taller = false;
    for (auto _ : state) {
        taller = !taller;
        probe.takeLongestMs();
        panel.contentHeightChanged(taller ? 620 : 300);
        settle(120);
        const double waited = probe.takeLongestMs();
        waits.push_back(waited);
        longest = std::max(longest, waited);
    }
    qInstallMessageHandler(g_previousHandler);
    QLoggingCategory::setFilterRules(QString());
    g_holds = nullptr;
    std::sort(holds.begin(), holds.end());
    std::sort(waits.begin(), waits.end());
    state.counters["holds"] = static_cast<double>(holds.size());
    state.counters["longest_hold_ms"] = holds.empty() ? 0 : holds.back();
    state.counters["median_hold_ms"] = holds.empty() ? 0 : holds[holds.size() / 2];
    state.counters["longest_wait_ms"] = longest;
    state.counters["median_wait_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
    state.counters["baseline_longest_wait_ms"] = baseline;
    state.counters["frame_ms"] = 1000.0 / 60;
    panel.orderOut();
}
BENCHMARK(BM_PanelCardChangeServerHold)->Arg(0)->Arg(1)->ArgName("busy")->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace
