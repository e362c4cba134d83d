/*
 * Tests the history tab: its static helpers for statistics, topics and dates, and a live tab over
 * a session store in a temporary directory. The fixture points an AppStateFixture at a fake
 * desktop and that store. make() builds a state and hosts a HistoryTab in it, and waitLoaded()
 * must follow before any row is read, because listing runs on the event loop. The tests cover row
 * order, the pairing of reports with sessions, what each button hands to the desktop services, the
 * notice shown when nothing can open a path, the cap on listed sessions, reloading after a new
 * report, and a tab torn down while it is still listing.
 */
#include "control/HistoryTab.h"
#include "tests/core/AppStateFixture.h"
#include "tests/control/TabSessions.h"
#include "tests/control/TabTestSupport.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/TestSupport.h"
#include "ui/Card.h"
#include "ui/DarkPalette.h"
#include "ui/LineClampLabel.h"
#include "ui/FileNotOpenedNotice.h"
#include "ui/ChipButton.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace ostrevane::test;

namespace {

// Every test starts from an empty store under its own temporary directory, with a fake desktop
// that records each reveal, open and copy.
class HistoryTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must be set before make(), because the state built there takes its desktop layer
        // from the fixture; one test swaps in the system layer at this point.
        fixture.desktop = &desktop;
        // folder is the directory the store lists; the folder button hands it to the desktop, and
        // so does the file button when the folder has to stand in for the file.
        fixture.sessionStore.emplace(dataRoot.path());
        folder = fixture.sessionStore->sessionsDirectory().value();
    }
    void make(bool withSessions = false)
    {
        // A state made through TabSessions also gets a driver that can run a live session, which
        // the reload test uses to save a new report.
        state = withSessions ? sessions.make(fixture) : fixture.make();
        // The tab is created without a parent and hostTab adopts it, so deleting host also deletes
        // the tab; tab is only a borrowed pointer.
        tab = new HistoryTab(*state);
        host = hostTab(tab, 700);
    }
    void waitLoaded()
    {
        // loaded() alone is not enough, because rows may still be added after the records are
        // known; the wait also needs one shown row per record, and it allows 30 s for listing many
        // files.
        ASSERT_TRUE(waitUntil([this] { return tab->loaded() && tab->shownRows() == tab->records().size(); },
                              std::chrono::seconds(30)));
        // Lets layout and painting catch up with the last rows before the caller grabs or clicks.
        QApplication::processEvents();
    }
    QList<Card*> rows() const
    {
        QList<Card*> visible;
        // Only cards named historyRow are collected, so the emptyState card is left out; the tests
        // index the list in the same order as records().
        for (Card* card : tab->findChildren<Card*>(QStringLiteral("historyRow")))
            visible.append(card);
        return visible;
    }
    QString pdfBeside(const QString& json) const
    {
        // completeBaseName drops only the last suffix, so "a/b.c.json" gives "a/b.c.pdf" in the
        // same folder, which is the name a report beside its session has.
        const QString pdf = QFileInfo(json).path() + QLatin1Char('/') + QFileInfo(json).completeBaseName() +
                            QStringLiteral(".pdf");
        // An empty file is enough for the tab to pair the report with its session.
        touch(pdf);
        return pdf;
    }

    QTemporaryDir dataRoot;
    FakeDesktopServices desktop;
    AppStateFixture fixture;
    TabSessions sessions; // the sessions of a state made withSessions
    QString folder;
    std::unique_ptr<AppState> state;
    HistoryTab* tab = nullptr;
    std::unique_ptr<QWidget> host;
    // A fixed UTC start; the tests offset it by seconds or days, so every session's start time and
    // list position are known in advance.
    const QDateTime base = QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
};

// No tab is needed for these helpers. The length is endedAt minus startedAt, floored at 0 s. Hours
// drop the seconds: 3720 s gives "1h 2m" and 125 s gives "2m 05s". "cue" is singular for one,
// while "lines" always stays plural.
TEST(HistoryTabText, StatisticsAndTopics)
{
    SessionRecord record;
    record.startedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
    const struct {
        qint64 lengthSeconds, lines, cues;
        const char* text;
    } cases[] = {
        {125, 1, 1, "2m 05s · 1 lines · 1 cue"},
        {0, 0, 0, "0s · 0 lines · 0 cues"},
        {-30, 4, 2, "0s · 4 lines · 2 cues"}, // ended before it started
        {3720, 40, 12, "1h 2m · 40 lines · 12 cues"},
    };
    // The same record is reused, and each case sets all three fields that the text reads.
    for (const auto& c : cases) {
        record.endedAt = record.startedAt.addSecs(c.lengthSeconds);
        record.utteranceCount = c.lines;
        record.cueCount = c.cues;
        EXPECT_EQ(HistoryTab::statisticsText(record), QString::fromUtf8(c.text));
    }
    // Five topics show only the first three, joined by a dot with two spaces on each side; a
    // single topic has no separator.
    EXPECT_EQ(HistoryTab::topicsText({"a", "b", "c", "d", "e"}), QStringLiteral("a  ·  b  ·  c"));
    EXPECT_EQ(HistoryTab::topicsText({"solo"}), QStringLiteral("solo"));
}

TEST(HistoryTabText, DatesKeepToOneLanguageWithTheLocalesMediumDateAndShortTime)
{
    // now is passed in, so "today" and "yesterday" are judged against a fixed moment rather than
    // the clock; these times are local, unlike the tests' UTC base.
    const QDateTime now(QDate(2026, 12, 12), QTime(10, 0));
    const QDateTime today(QDate(2026, 12, 12), QTime(9, 41));
    const QDateTime yesterday(QDate(2026, 12, 11), QTime(8, 54));
    const QDateTime older(QDate(2026, 12, 1), QTime(23, 54));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale french(QLocale::French, QLocale::France);
    const struct {
        const QLocale& locale;
        const QDateTime& at;
        const char* text;
    } cases[] = {
        // English: the program's words for the day, the locale's date and time.
        {us, today, "Today at 9:41\u202FAM"},
        {us, yesterday, "Yesterday at 8:54\u202FAM"},
        {us, older, "Dec 1, 2026 at 11:54\u202FPM"},
        // Any other language: its own date and time throughout, no English word.
        {german, today, "12. Dez. 2026, 09:41"},
        {german, yesterday, "11. Dez. 2026, 08:54"},
        {german, older, "1. Dez. 2026, 23:54"},
        {french, older, "1 d\u00E9c. 2026, 23:54"},
    };
    for (const auto& c : cases) {
        QString expected = QString::fromUtf8(c.text);
        QString got = HistoryTab::dateText(c.at, now, c.locale);
        // Locale data differ in the space before AM/PM; the words and numbers are what count.
        got.replace(QChar(0x202F), QLatin1Char(' '));
        expected.replace(QChar(0x202F), QLatin1Char(' '));
        // The locale's name in the failure message shows which case failed.
        EXPECT_EQ(got, expected) << c.locale.name().toStdString();
    }
}

// Measures contrast against the pixels actually painted, so the button's own fill, the card and
// the window all count.
TEST_F(HistoryTabTest, OpenPDFReadsOnALightAndADarkWindow)
{
    const QString json = writeSession(*fixture.sessionStore, base, 2, 1, QStringLiteral("Fine."));
    // The PDF beside the session is what gives its row an openPDFButton at all.
    pdfBeside(json);
    make();
    waitLoaded();
    auto* openPDF = tab->findChild<ChipButton*>(QStringLiteral("openPDFButton"));
    ASSERT_NE(openPDF, nullptr);
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    // The light palette sets only Window and WindowText; every other role keeps QPalette's
    // default.
    for (const auto& [palette, name] : {std::pair{DarkPalette::make(), "dark"}, std::pair{light, "light"}}) {
        host->setPalette(palette);
        QApplication::processEvents();
        // What is painted behind the label: the button's fill over the card over the window, as on screen.
        const QImage picture = host->grab().toImage();
        // The grab is of the host, so the button's point is mapped into host coordinates: 4 px in
        // from its left edge, at half its height.
        const QColor background = picture.pixelColor(openPDF->mapTo(host.get(), QPoint(4, openPDF->height() / 2)));
        EXPECT_GE(contrastRatio(openPDF->foregroundColor(), background), 4.5)
            << name << ": " << openPDF->foregroundColor().name().toStdString() << " on "
            << background.name().toStdString();
        // The file name tells the two palettes apart.
        saveGrab(host.get(), QStringLiteral("history-open-pdf-") + QLatin1String(name));
    }
}

TEST_F(HistoryTabTest, EmptyFolderShowsTheEmptyStateOnlyAfterListing)
{
    // Looked at before the event loop turns: the listing starts on the loop, and an empty folder is listed
    // in no time.
    state = fixture.make();
    // The tab is not hosted yet, so no event loop has turned and its listing cannot have
    // delivered.
    tab = new HistoryTab(*state);
    auto* empty = tab->findChild<Card*>(QStringLiteral("emptyState"));
    ASSERT_NE(empty, nullptr);
    // Before the listing delivers, only the header shows.
    EXPECT_FALSE(tab->loaded());
    // isHidden is used rather than isVisible, because nothing is shown yet; only an explicit hide
    // by the tab makes this true.
    EXPECT_TRUE(empty->isHidden());
    host = hostTab(tab, 700);
    waitLoaded();
    // Once the tab is hosted and loaded, the empty state is actually on screen.
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(rows().isEmpty());
    saveGrab(host.get(), QStringLiteral("history-tab-empty"));

    QTest::mouseClick(tab->findChild<ChipButton*>(QStringLiteral("openFolderButton")), Qt::LeftButton);
    // The folder button reveals the store's folder exactly once.
    EXPECT_EQ(desktop.revealed, QStringList{folder});
}

TEST_F(HistoryTabTest, RowsShowTheSessionsNewestFirstWithTheirReports)
{
    // The arguments after the start are the line count, cue count, verdict, topics and length in
    // seconds, as the statistics text checked below shows.
    const QString withReport = writeSession(*fixture.sessionStore, base, 1, 1, QStringLiteral("Strong close; pricing is the open risk."),
                                            {"Pricing", "Timeline", "Security", "Renewal", "Support"}, 125);
    const QString reportPDF = pdfBeside(withReport);
    // With no verdict and a length of -30 s, this row reads "0s" with no debrief text and has no
    // report.
    const QString bare = writeSession(*fixture.sessionStore, base.addDays(1), 3, 0, std::nullopt, {}, -30);
    // A report saved 40 s after its session's start pairs by time.
    const QString late = writeSession(*fixture.sessionStore, base.addDays(2), 2, 2, QStringLiteral("Fine."), {"Hiring"});
    // The store's own formatter makes a name that reads back as a time 40 s after late's start, so
    // matching on the exact name would not pair it.
    const QString latePDF = folder + QLatin1Char('/') +
                            fixture.sessionStore->filenameFormatter().format(base.addDays(2).addSecs(40)) +
                            QStringLiteral(".pdf");
    touch(latePDF);
    make();
    waitLoaded();

    // Newest first: late, two days after base, then bare, then withReport.
    const QList<SessionRecord>& records = tab->records();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].jsonPath, late);
    EXPECT_EQ(records[0].pdfPath, latePDF);
    EXPECT_EQ(records[1].jsonPath, bare);
    EXPECT_EQ(records[1].pdfPath, std::nullopt);
    EXPECT_EQ(records[2].pdfPath, reportPDF);

    const QList<Card*> cards = rows();
    ASSERT_EQ(cards.size(), 3);
    auto label = [](Card* card, const char* name) {
        LineClampLabel* found = card->findChild<LineClampLabel*>(QLatin1String(name));
        return found ? found->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(label(cards[1], "rowStatistics"), QStringLiteral("0s · 3 lines · 0 cues"));
    EXPECT_EQ(label(cards[1], "rowVerdict"), QStringLiteral("No debrief was generated for this session."));
    EXPECT_EQ(label(cards[1], "rowTopics"), QStringLiteral("<none>"));
    EXPECT_EQ(cards[1]->findChild<ChipButton*>(QStringLiteral("openPDFButton")), nullptr);
    EXPECT_EQ(label(cards[2], "rowStatistics"), QStringLiteral("2m 05s · 1 lines · 1 cue"));
    EXPECT_EQ(label(cards[2], "rowVerdict"), QStringLiteral("Strong close; pricing is the open risk."));
    EXPECT_EQ(label(cards[2], "rowTopics"), QStringLiteral("Pricing  ·  Timeline  ·  Security"));

    // The file button reveals the JSON of a row with no report, but the PDF of a row that has one,
    // which is why reportPDF comes second in revealed.
    QTest::mouseClick(cards[1]->findChild<ChipButton*>(QStringLiteral("showFileButton")), Qt::LeftButton);
    QTest::mouseClick(cards[2]->findChild<ChipButton*>(QStringLiteral("showFileButton")), Qt::LeftButton);
    // Opening the PDF goes to opened, not to revealed.
    QTest::mouseClick(cards[2]->findChild<ChipButton*>(QStringLiteral("openPDFButton")), Qt::LeftButton);
    EXPECT_EQ(desktop.revealed, (QStringList{bare, reportPDF}));
    EXPECT_EQ(desktop.opened, QStringList{reportPDF});
    saveGrab(host.get(), QStringLiteral("history-tab"));
}

TEST_F(HistoryTabTest, WithoutAProgramToOpenItTheUserIsToldWhereItIsAndMayCopyThePath)
{
    const QString session = writeSession(*fixture.sessionStore, base, 1, 1, QStringLiteral("Fine."), {});
    const QString report = pdfBeside(session);
    make();
    waitLoaded();
    // Set after loading, so only the button clicks meet a desktop that cannot open anything.
    desktop.canOpen = false;
    // The notice is looked up afresh each time, because it is deleted once dismissed and a kept
    // pointer would dangle.
    const auto notice = [&] { return host->findChild<QMessageBox*>(QLatin1String(FileNotOpenedNotice::kObjectName)); };
    struct Case {
        const char* button;
        QString path;
        QString text;
    };
    const Case cases[] = {
        {"openPDFButton", report, QStringLiteral("No program on this computer opens this file. It is here:\n") + report},
        // No file manager to show it in: its folder is opened instead, and that is what could not be opened.
        {"showFileButton", folder, QStringLiteral("No program on this computer opens folders. The folder is here:\n") + folder},
        {"openFolderButton", folder, QStringLiteral("No program on this computer opens folders. The folder is here:\n") + folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QTest::mouseClick(tab->findChild<ChipButton*>(QLatin1String(c.button)), Qt::LeftButton);
        ASSERT_TRUE(notice());
        EXPECT_EQ(notice()->text(), c.text);
        EXPECT_TRUE(notice()->isVisible());
        // This compares pointers: the literal of the first case is the same pointer, so only the
        // openPDF case saves a grab.
        if (c.button == cases[0].button)
            saveGrab(notice(), QStringLiteral("history-tab-not-opened"));
        auto* copy = notice()->findChild<QPushButton*>(QLatin1String(FileNotOpenedNotice::kCopyButtonName));
        ASSERT_TRUE(copy);
        QTest::mouseClick(copy, Qt::LeftButton);
        // copied grows with each case, so the last entry belongs to this click.
        EXPECT_EQ(desktop.copied.last(), c.path);
        // Copy dismisses the notice. Waiting until it is gone keeps the next case's lookup from
        // finding this one.
        ASSERT_TRUE(test::waitUntil([&] { return !notice(); })) << "dismissed and gone";
    }
}

TEST_F(HistoryTabTest, TheDesktopsOpenerThatFailsIsToldAndOneThatOpensIsNot)
{
    // The program's own desktop layer, over a stand-in for xdg-open: its exit status is all it says.
    fixture.desktop = &DesktopServices::system();
    const QString report = pdfBeside(writeSession(*fixture.sessionStore, base, 1, 1, QStringLiteral("Fine."), {}));
    make();
    waitLoaded();
    const auto notice = [&] { return host->findChild<QMessageBox*>(QLatin1String(FileNotOpenedNotice::kObjectName)); };
    struct Case {
        const char* button;
        QString handed; // what the opener is given: with no file manager on the bus, a file's folder
        QString told;   // what the notice says
    };
    const QString file = QStringLiteral("No program on this computer opens this file. It is here:\n");
    const QString folders = QStringLiteral("No program on this computer opens folders. The folder is here:\n");
    const Case cases[] = {
        {"openPDFButton", report, file + report},
        {"showFileButton", folder, folders + folder},
        {"openFolderButton", folder, folders + folder},
    };
    // 3 is xdg-open's "no method available".
    for (const int exitCode : {3, 0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.button << " exit " << exitCode);
            // A fresh opener for each click, answering with exitCode; it records every run made
            // while it exists.
            FakeOpener opener(exitCode);
            QTest::mouseClick(tab->findChild<ChipButton*>(QLatin1String(c.button)), Qt::LeftButton);
            // The opener runs asynchronously. After its run, processEvents lets the tab react to
            // the exit status before anything is checked.
            ASSERT_TRUE(opener.waitForRuns(1));
            QApplication::processEvents();
            // Each click makes one run with one argument, the path.
            EXPECT_EQ(opener.runs(), QList<QStringList>{{c.handed}});
            if (exitCode == 0) {
                EXPECT_FALSE(notice()) << "an opener that succeeded shows nothing";
                continue;
            }
            ASSERT_TRUE(notice());
            EXPECT_TRUE(notice()->isVisible());
            EXPECT_EQ(notice()->text(), c.told);
            // The notice is deleted directly, so the next case's lookup starts with none.
            delete notice();
        }
    }
}

TEST_F(HistoryTabTest, ListsTheNewest60AndReloadsWhenAReportIsSaved)
{
    // 65 sessions one hour apart; the tab keeps only the newest 60.
    for (int i = 0; i < 65; ++i)
        writeSession(*fixture.sessionStore, base.addSecs(i * 3600), 1, 0);
    make(true);
    waitLoaded();
    ASSERT_EQ(tab->records().size(), 60);
    // The front is i = 64 and the back is i = 5, because the five oldest (i = 0 to 4) fall outside
    // the 60.
    EXPECT_EQ(tab->records().front().startedAt, base.addSecs(64 * 3600));
    EXPECT_EQ(tab->records().back().startedAt, base.addSecs(5 * 3600));

    // A session run now is finished with its debrief and its report: the list heads with it.
    sessions.driver->say(Utterance::make(Speaker::Them, QStringLiteral("New"), QDateTime::currentDateTimeUtc()));
    sessions.driver->stop();
    // stop() has already saved the report when it returns; this assert relies on that.
    ASSERT_TRUE(state->session()->lastSavedPDF().has_value());
    const QString newest = state->session()->lastSavedSession().value_or(QString());
    // The tab reloads on its own after the save, and the new session must come to head the list.
    ASSERT_TRUE(waitUntil([&] { return tab->records().front().jsonPath == newest; }, std::chrono::seconds(30)));
    waitLoaded();
    EXPECT_EQ(tab->records().front().pdfPath, state->session()->lastSavedPDF());
    // Still 60 rows, so the new session pushed out the oldest rather than adding a 61st.
    EXPECT_EQ(rows().size(), 60);
}

TEST_F(HistoryTabTest, ATabLeftWhileListingIsLeftAlone)
{
    for (int i = 0; i < 20; ++i)
        writeSession(*fixture.sessionStore, base.addSecs(i * 60), 5, 2, QStringLiteral("v"));
    make();
    host.reset(); // the tab goes with its host before the listing ends
    // A second tab over the same state lists again while the first tab's listing may still be
    // running, and it must get all 20 records.
    tab = new HistoryTab(*state);
    host = hostTab(tab);
    waitLoaded();
    EXPECT_EQ(tab->records().size(), 20);
    // A little longer, so the first listing ends too.
    QTest::qWait(200);
}

} // namespace
