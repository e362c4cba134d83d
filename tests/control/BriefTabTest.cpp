/*
 * Tests the brief tab and its character-count label by driving real widgets over the shared
 * app-state fixture. The fixture class builds a state, hosts a new BriefTab in a host widget and
 * flushes events so bindings settle before any widget is read. makeWithSessions swaps in a state
 * whose session the test can start and stop. Tests type into fields or set brief values on the
 * state and read both sides back, import files through the real loader or a held coroutine reader,
 * and save screenshots of the main looks. The import-queue test builds its own fixture so it can
 * swap the attachment reader before the state exists.
 */
#include "control/BriefCharacterCount.h"
#include "control/BriefTab.h"
#include "platform/Text.h"
#include "tests/control/TabSessions.h"
#include "tests/control/TabTestSupport.h"
#include "tests/core/AppStateFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/Banner.h"
#include "ui/ChipButton.h"
#include "ui/ElidedLabel.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QCoroTimer>
#include <QTextEdit>
#include <QToolButton>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace ostrevane::test;

namespace {

// Each test gets a new state and a new tab. The fixture does not own the tab pointer: the tests
// end a tab by resetting host. host is declared after state, so it is destroyed first and the tab
// never outlives the state it binds to.
class BriefTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tab takes the state by reference, so the state must stay alive for as long as the
        // tab does.
        state = fixture.make();
        tab = new BriefTab(*state);
        host = hostTab(tab);
        // Queued binding updates land here, before any test reads a field.
        QApplication::processEvents();
    }
    // Ends any session still running without failing the test. The members are destroyed after
    // this.
    void TearDown() override { endSessionQuietly(state.get()); }

    // The tab again, over a state whose sessions the test runs.
    void makeWithSessions()
    {
        // The old host, and with it the old tab, goes before the state it was bound to is
        // replaced.
        host.reset();
        // This state's session is run by sessions.driver, which later tests start and stop to lock
        // and unlock the tab.
        state = sessions.make(fixture);
        tab = new BriefTab(*state);
        host = hostTab(tab);
        QApplication::processEvents();
    }

    // Finds a chip button among the tab's children by its object name.
    ChipButton* button(const char* name) { return child<ChipButton>(tab, name); }
    // Writes bytes into the temporary folder and returns the full path. A failed open fails the
    // test but still returns the path.
    QString file(const QString& name, const QByteArray& bytes)
    {
        QFile out(files.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    }
    void importAndWait(const QString& path)
    {
        // importFile only starts the read. The wait polls until the tab reports no load in
        // progress. ASSERT here leaves only this helper, not the calling test.
        tab->importFile(path);
        ASSERT_TRUE(waitUntil([this] { return !tab->isLoadingAttachment(); }));
    }

    AppStateFixture fixture;
    TabSessions sessions;
    // Holds every written file and is removed with the fixture.
    QTemporaryDir files;
    std::unique_ptr<AppState> state;
    BriefTab* tab = nullptr;
    std::unique_ptr<QWidget> host;
};

// Counts under 1000 are shown whole. From 1000 the count is divided by 1000 with one decimal: 1049
// gives 1.0 and 12345 gives 12.3. No larger unit follows, so 2,500,000 reads 2500.0 K.
TEST(BriefCharacterCount, CountsAndFormats)
{
    const std::pair<qsizetype, const char*> cases[] = {
        {0, "0 chars"},           {999, "999 chars"},        {1000, "1.0 K chars"}, {1049, "1.0 K chars"},
        {1234, "1.2 K chars"},    {12345, "12.3 K chars"},   {40000, "40.0 K chars"},
        {2500000, "2500.0 K chars"},
    };
    for (const auto& [count, label] : cases)
        EXPECT_EQ(characterCountLabel(count), QLatin1String(label)) << count;
    // A German locale must not turn the point into a comma.
    const QLocale before;
    // setDefault changes the default for the whole process. The earlier default is restored
    // afterwards, and because EXPECT does not stop the test, the restore runs even when the check
    // fails.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(characterCountLabel(1234), QStringLiteral("1.2 K chars"));
    QLocale::setDefault(before);
}

// Typing reaches the stored map with no editing-finished step, and values set on the state reach
// the fields.
TEST_F(BriefTabTest, FieldsAreTwoWayBindingsThatPersist)
{
    auto* topic = child<QLineEdit>(tab, "topicField");
    auto* participants = child<QLineEdit>(tab, "participantsField");
    auto* context = child<QTextEdit>(tab, "contextEditor");

    // Showing the stored brief writes nothing.
    EXPECT_TRUE(fixture.stored(*state).isEmpty()) << fixture.stored(*state).keys().join(',').toStdString();

    topic->setFocus();
    QTest::keyClicks(topic, QStringLiteral("Renewal"));
    QTest::keyClicks(participants, QStringLiteral("Dana"));
    QTest::keyClicks(context, QStringLiteral("Win it!"));
    // The stored values are read right after the keystrokes, so each keystroke must already have
    // written through to storage.
    const QVariantMap stored = fixture.stored(*state);
    EXPECT_EQ(stored.value("meetingTopic").toString(), QStringLiteral("Renewal"));
    EXPECT_EQ(stored.value("meetingParticipants").toString(), QStringLiteral("Dana"));
    EXPECT_EQ(stored.value("meetingContext").toString(), QStringLiteral("Win it!"));

    // And back: a change in the state shows in the fields.
    state->brief()->setMeetingTopic(QStringLiteral("QBR"));
    state->brief()->setMeetingContext(QStringLiteral("Line 1\nLine 2"));
    // State-to-field updates may be queued, so events are flushed before the fields are read.
    QApplication::processEvents();
    EXPECT_EQ(topic->text(), QStringLiteral("QBR"));
    EXPECT_EQ(context->toPlainText(), QStringLiteral("Line 1\nLine 2"));
}

// The values are set before the tab exists, so they can only reach the fields through
// construction. second lives on the stack beside the fixture's own tab over the same state.
TEST_F(BriefTabTest, StoredBriefIsShownWhenMade)
{
    state->brief()->setMeetingParticipants(QStringLiteral("Luis"));
    state->brief()->setMeetingContext(QStringLiteral("Prior emails"));
    BriefTab second(*state);
    QApplication::processEvents();
    EXPECT_EQ(child<QLineEdit>(&second, "participantsField")->text(), QStringLiteral("Luis"));
    EXPECT_EQ(child<QTextEdit>(&second, "contextEditor")->toPlainText(), QStringLiteral("Prior emails"));
}

TEST_F(BriefTabTest, LockedWhileASessionRuns)
{
    makeWithSessions();
    // A topic makes the brief non-empty. Clear therefore starts enabled, and its later disabling
    // comes from the lock alone.
    state->brief()->setMeetingTopic(QStringLiteral("Renewal"));
    QApplication::processEvents();
    auto* banner = child<Banner>(tab, "lockBanner");
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(button("clearButton")->isEnabled());

    sessions.driver->start();
    QApplication::processEvents();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("The brief is locked while a session is running"));
    // Each widget is cast to QWidget* so the braced list has one element type.
    for (QWidget* input : {static_cast<QWidget*>(child<QLineEdit>(tab, "topicField")),
                           static_cast<QWidget*>(child<QLineEdit>(tab, "participantsField")),
                           static_cast<QWidget*>(child<QTextEdit>(tab, "contextEditor")),
                           static_cast<QWidget*>(button("attachButton")), static_cast<QWidget*>(button("clearButton"))})
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
    // A click on a disabled field types nothing.
    QTest::keyClicks(child<QLineEdit>(tab, "topicField"), QStringLiteral("x"));
    // The disabled field took no keystrokes, so the topic is unchanged.
    EXPECT_EQ(state->brief()->meetingTopic(), QStringLiteral("Renewal"));

    // Stopping lifts the lock, and the fields keep the value held through the session.
    sessions.driver->stop();
    QApplication::processEvents();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(child<QLineEdit>(tab, "topicField")->isEnabled());
    EXPECT_TRUE(button("clearButton")->isEnabled());
    EXPECT_EQ(state->brief()->meetingTopic(), QStringLiteral("Renewal"));
    // Grabs the unlocked look and then, after another start, the locked one.
    saveGrab(host.get(), QStringLiteral("brief-tab"));
    sessions.driver->start();
    QApplication::processEvents();
    saveGrab(host.get(), QStringLiteral("brief-tab-locked"));
}

// These buttons are checked through looksEnabled and their tooltip rather than isEnabled. The
// clicks at the end show they still act on nothing while locked.
TEST_F(BriefTabTest, WhatTheLockStopsIsDrawnDisabledAndSaysWhy)
{
    makeWithSessions();
    state->brief()->setMeetingContext(QStringLiteral("Prior emails"));
    // An attachment shows Replace in place of Attach, so all three named buttons are on screen.
    state->brief()->setMeetingAttachmentName(QStringLiteral("notes.txt"));
    state->brief()->setMeetingAttachmentText(QStringLiteral("Numbers"));
    // Without this call the voice memo button stays off, as the voice memo test shows.
    tab->setVoiceMemoAvailable(true);
    QApplication::processEvents();
    const char* names[] = {"replaceButton", "voiceMemoButton", "clearButton"};
    for (const char* name : names) {
        EXPECT_TRUE(button(name)->looksEnabled()) << name;
        EXPECT_TRUE(button(name)->toolTip().isEmpty()) << name;
    }

    sessions.driver->start();
    QApplication::processEvents();
    // The spy starts after the lock, so it counts only requests from the locked clicks.
    QSignalSpy memo(tab, &BriefTab::voiceMemoRequested);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ChipButton* b = button(name);
        // A hidden button ends the test, since a click on it would prove nothing.
        ASSERT_TRUE(b->isVisible());
        EXPECT_FALSE(b->looksEnabled());
        EXPECT_EQ(b->toolTip(), QStringLiteral("The brief is locked while a session is running"));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // No memo was requested and Clear left the context as it was.
    EXPECT_EQ(memo.count(), 0);
    EXPECT_EQ(state->brief()->meetingContext(), QStringLiteral("Prior emails"));
    saveGrab(host.get(), QStringLiteral("brief-tab-locked-attachment"));

    sessions.driver->stop();
    QApplication::processEvents();
    for (const char* name : names) {
        EXPECT_TRUE(button(name)->looksEnabled()) << name;
        EXPECT_TRUE(button(name)->toolTip().isEmpty()) << name;
    }
}

TEST_F(BriefTabTest, ClearBriefFollowsWhetherThereIsABrief)
{
    auto* clear = button("clearButton");
    // The fixture's brief starts empty, so Clear starts disabled.
    EXPECT_FALSE(clear->isEnabled());
    // Context that is only white space still counts as an empty brief.
    state->brief()->setMeetingContext(QStringLiteral("  \n "));
    QApplication::processEvents();
    EXPECT_FALSE(clear->isEnabled()) << "white space is no brief";
    state->brief()->setMeetingParticipants(QStringLiteral("Dana"));
    QApplication::processEvents();
    ASSERT_TRUE(clear->isEnabled());
    // One click empties the brief, the participants included, and Clear disables itself again.
    QTest::mouseClick(clear, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(state->brief()->meetingParticipants().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
}

// Writes a minimal Word package at path: a content-types part, the package relationship pointing
// at word/document.xml, and a body with one paragraph holding text. text goes into the XML as
// given, so callers pass plain words. Callers use the file on disk.
QByteArray docxPackage(const QString& path, const QString& text)
{
    QuaZip zip(path);
    EXPECT_TRUE(zip.open(QuaZip::mdCreate));
    const QList<std::pair<QString, QByteArray>> parts{
        {QStringLiteral("[Content_Types].xml"),
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
        {QStringLiteral("_rels/.rels"),
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
        {QStringLiteral("word/document.xml"),
         QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>%1</w:t></w:r></w:p></w:body></w:document>)")
             .arg(text)
             .toUtf8()},
    };
    // Each part is its own zip entry, closed before the next entry opens.
    for (const auto& [name, bytes] : parts) {
        QuaZipFile part(&zip);
        EXPECT_TRUE(part.open(QIODevice::WriteOnly, QuaZipNewInfo(name)));
        part.write(bytes);
        part.close();
    }
    // Closing writes the archive's central directory. The loader reads the file only after this.
    zip.close();
    return {};
}

TEST_F(BriefTabTest, ImportsEachKindThroughTheRealLoader)
{
    // Upper-case extensions check that the loader matches file types in any case.
    const QString pdf = files.filePath(QStringLiteral("Deck.PDF"));
    {
        // The inner scope ends the painter and then the writer, so the PDF is finished on disk
        // before it is imported.
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        painter.drawText(QPointF(200, 400), QStringLiteral("pricing slide"));
    }
    docxPackage(files.filePath(QStringLiteral("notes.docx")), QStringLiteral("word body"));
    // Each pair is a path and the text expected from it. The RTF case expects control words and
    // braces to drop out, leaving "rich text".
    const std::pair<QString, QString> cases[] = {
        {file(QStringLiteral("plain.TXT"), "plain text"), QStringLiteral("plain text")},
        {file(QStringLiteral("agenda.md"), "# Agenda\n- price"), QStringLiteral("# Agenda\n- price")},
        {file(QStringLiteral("memo.rtf"), "{\\rtf1\\ansi {\\b rich} text}"), QStringLiteral("rich text")},
        {files.filePath(QStringLiteral("notes.docx")), QStringLiteral("word body")},
        {pdf, QStringLiteral("pricing slide")},
    };
    auto* name = child<ElidedLabel>(tab, "attachmentName");
    // Each import replaces the last one, so the stored name at the end is the last case's,
    // Deck.PDF.
    for (const auto& [path, text] : cases) {
        importAndWait(path);
        SCOPED_TRACE(path.toStdString());
        // attachmentError is an optional message. Any message is printed when the check fails.
        EXPECT_FALSE(tab->attachmentError()) << tab->attachmentError().value_or(QString()).toStdString();
        // Only containment is required, so extra text around the extracted words does not fail the
        // test.
        EXPECT_TRUE(state->brief()->meetingAttachmentText().contains(text))
            << state->brief()->meetingAttachmentText().toStdString();
        EXPECT_EQ(name->text(), QFileInfo(path).fileName());
        EXPECT_TRUE(child<QWidget>(tab, "attachmentRow")->isVisible());
        EXPECT_TRUE(button("replaceButton")->isVisible());
        EXPECT_FALSE(button("attachButton")->isVisible());
    }
    EXPECT_EQ(fixture.stored(*state).value("meetingAttachmentName").toString(), QStringLiteral("Deck.PDF"));
}

TEST_F(BriefTabTest, FailedImportShowsTheLoaderMessageAndKeepsTheAttachment)
{
    importAndWait(file(QStringLiteral("ok.txt"), "kept"));
    // Only the .pptx extension decides this refusal: the two bytes written are never judged as
    // content.
    importAndWait(file(QStringLiteral("slides.pptx"), "PK"));
    auto* error = child<QLabel>(tab, "attachmentError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(),
              QStringLiteral("Attachment type .pptx isn't supported. Use PDF, Word (.docx), TXT, RTF, or Markdown."));
    // The failed import leaves the earlier attachment's text in place.
    EXPECT_EQ(state->brief()->meetingAttachmentText(), QStringLiteral("kept"));
    // The error text is drawn in full red.
    EXPECT_EQ(error->palette().color(QPalette::WindowText).red(), 255);

    // A later success clears it; so does removing the attachment after another failure.
    importAndWait(file(QStringLiteral("new.md"), "newer"));
    EXPECT_FALSE(error->isVisible());
    // A file holding only white space also fails and shows the error.
    importAndWait(file(QStringLiteral("empty.txt"), "   "));
    EXPECT_TRUE(error->isVisible());
    saveGrab(host.get(), QStringLiteral("brief-tab-attachment-error"));
    // Removing the attachment hides the error and empties both the name and the text, so Attach
    // shows again.
    QTest::mouseClick(child<QToolButton>(tab, "removeAttachmentButton"), Qt::LeftButton);
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(state->brief()->meetingAttachmentText().isEmpty());
    EXPECT_TRUE(state->brief()->meetingAttachmentName().isEmpty());
    EXPECT_TRUE(button("attachButton")->isVisible());
}

TEST_F(BriefTabTest, AttachmentRowShowsNameAndPerceivedSize)
{
    // 999 characters sit just under the point where the K format starts.
    state->brief()->setMeetingAttachmentText(QString(999, QLatin1Char('a')));
    QApplication::processEvents();
    // An attachment with text but no name shows "(unnamed)".
    EXPECT_EQ(child<ElidedLabel>(tab, "attachmentName")->text(), QStringLiteral("(unnamed)"));
    EXPECT_EQ(child<QLabel>(tab, "attachmentSize")->text(), QStringLiteral("999 chars"));
    // 1,234 emoji are 2,468 UTF-16 units: the label counts what the user sees.
    QString emoji;
    // Each emoji is a surrogate pair, so the string's length is 2,468 while the label shows 1,234
    // as 1.2 K.
    for (int i = 0; i < 1234; ++i)
        emoji += QStringLiteral("😀");
    // The long name is there for the screenshot: the name label elides it.
    state->brief()->setMeetingAttachmentName(QStringLiteral("a-very-long-file-name-of-a-quarterly-business-review-deck.pdf"));
    state->brief()->setMeetingAttachmentText(emoji);
    QApplication::processEvents();
    EXPECT_EQ(child<QLabel>(tab, "attachmentSize")->text(), QStringLiteral("1.2 K chars"));
    saveGrab(host.get(), QStringLiteral("brief-tab-attached"));
}

// An import that takes as long as the test wants.
struct HeldReader {
    // The three members are shared pointers, so every reader returned here and the test see the
    // same values.
    std::shared_ptr<QObject> gate = std::make_shared<QObject>();
    // Counts reader calls. Every call increments it, including calls for imports the tab later
    // refuses.
    std::shared_ptr<int> started = std::make_shared<int>(0);
    // While false, each reader call polls instead of finishing. The test flips it to let the
    // running import end.
    std::shared_ptr<bool> open = std::make_shared<bool>(false);

    AttachmentReader reader()
    {
        // The lambda captures the shared pointers by copy, so the coroutine keeps them alive even
        // if the HeldReader goes first. Each call counts a start, polls every 5 ms until open,
        // then returns content built from the name alone. For example /tmp/older.txt gives
        // older.txt and "text of older.txt"; the file is never opened.
        return [gate = gate, started = started, open = open](QString path) -> QCoro::Task<Result<AttachmentContent>> {
            ++*started;
            while (!*open)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            AttachmentContent content;
            content.fileName = QFileInfo(path).fileName();
            content.text = QStringLiteral("text of ") + content.fileName;
            co_return content;
        };
    }
};

TEST(BriefTabImport, OneImportAtATimeShowingLoading)
{
    HeldReader held;
    AppStateFixture fixture;
    // The reader is set before make, so the state uses it for imports.
    fixture.readAttachment = held.reader();
    auto state = fixture.make();
    auto* tab = new BriefTab(*state);
    auto host = hostTab(tab);
    auto* attach = tab->findChild<ChipButton*>(QStringLiteral("attachButton"));
    auto* voice = tab->findChild<ChipButton*>(QStringLiteral("voiceMemoButton"));
    tab->setVoiceMemoAvailable(true);

    // This path is never read: the held reader uses only its name.
    tab->importFile(QStringLiteral("/tmp/older.txt"));
    QApplication::processEvents();
    // While loading, Attach shows "Loading…" and is disabled, but the voice memo button stays
    // usable.
    EXPECT_EQ(attach->label(), QStringLiteral("Loading…"));
    EXPECT_FALSE(attach->isEnabled());
    EXPECT_TRUE(voice->isEnabled());
    saveGrab(host.get(), QStringLiteral("brief-tab-loading"));
    // A second choice while the first is read is refused, so an older file can never replace a newer one.
    tab->importFile(QStringLiteral("/tmp/newer.txt"));
    QTest::mouseClick(attach, Qt::LeftButton);
    EXPECT_EQ(*held.started, 1);
    EXPECT_EQ(tab->findChild<QFileDialog*>(), nullptr);

    *held.open = true;
    ASSERT_TRUE(waitUntil([&] { return !tab->isLoadingAttachment(); }));
    // The first import's name is stored after release, since the second was never started.
    EXPECT_EQ(state->brief()->meetingAttachmentName(), QStringLiteral("older.txt"));

    // With an attachment, Replace is the one held back, keeping its label.
    *held.open = false;
    tab->importFile(QStringLiteral("/tmp/third.txt"));
    auto* replace = tab->findChild<ChipButton*>(QStringLiteral("replaceButton"));
    EXPECT_FALSE(replace->isEnabled());
    // With an attachment present, Replace is disabled and keeps its label instead of showing
    // "Loading…".
    EXPECT_EQ(replace->label(), QStringLiteral("Replace"));
    EXPECT_TRUE(voice->isEnabled());

    // A tab left while its import runs is gone when the import ends; a new tab sees the import running.
    host.reset();
    BriefTab next(*state);
    QApplication::processEvents();
    EXPECT_TRUE(next.isLoadingAttachment());
    *held.open = true;
    // The wait is on the brief's importing flag, since the tab that started the import is gone.
    ASSERT_TRUE(waitUntil([&] { return !state->brief()->isImporting(); }));
    QApplication::processEvents();
    EXPECT_EQ(state->brief()->meetingAttachmentName(), QStringLiteral("third.txt"));
    EXPECT_FALSE(next.isLoadingAttachment());
    EXPECT_TRUE(next.findChild<ChipButton*>(QStringLiteral("replaceButton"))->isEnabled());
}

TEST_F(BriefTabTest, FileDialogOffersTheSupportedTypesInAnyCase)
{
    const QString upper = file(QStringLiteral("NOTES.MD"), "from the dialog");
    // A picture in the same folder must be filtered out of the listing.
    file(QStringLiteral("picture.png"), "png");
    QTest::mouseClick(button("attachButton"), Qt::LeftButton);
    auto* dialog = tab->findChild<QFileDialog*>(QStringLiteral("attachDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Attach meeting context"));
    // Nothing attached from a folder yet in this run: the home folder, not the program's working folder.
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    // Only the first name filter is checked.
    const QString filter = dialog->nameFilters().value(0);
    // The filter names file types; the message stands in the dialog, whole.
    EXPECT_TRUE(filter.startsWith(QStringLiteral("PDF, Word, TXT, RTF or Markdown files ("))) << filter.toStdString();
    // The size limit belongs in the dialog message, not in the filter text.
    EXPECT_FALSE(filter.contains(QStringLiteral("40,000")));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("attachDialogMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("PDF, Word, TXT, RTF, or Markdown. Up to 40,000 chars of extracted text."));
    EXPECT_TRUE(message->isVisible());
    // Each letter is a character class, so a file's extension matches in either case whether or
    // not the file system is case-sensitive.
    for (const char* pattern : {"*.[pP][dD][fF]", "*.[dD][oO][cC][xX]", "*.[tT][xX][tT]", "*.[rR][tT][fF]", "*.[mM][dD]"})
        EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern << " in " << filter.toStdString();
    // The dialog's own filtering matches the upper-case name and not the picture.
    dialog->setDirectory(files.path());
    // The dialog fills its listing asynchronously. The wait below then requires exactly one
    // matching row.
    QTest::qWait(200);
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    EXPECT_EQ(list->model()->index(0, 0, list->rootIndex()).data().toString(), QStringLiteral("NOTES.MD"));
    // Typing the name and accepting picks NOTES.MD. The import then runs asynchronously, hence the
    // wait for text.
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QFileInfo(upper).fileName());
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(waitUntil([this] { return !state->brief()->meetingAttachmentText().isEmpty(); }));
    EXPECT_EQ(state->brief()->meetingAttachmentText(), QStringLiteral("from the dialog"));

    // Cancelling changes nothing. The dialog opens where the last document came from, also in a tab made
    // anew.
    host.reset();
    // A new tab still opens the dialog in the last document's folder, so that folder is remembered
    // outside the tab.
    tab = new BriefTab(*state);
    host = hostTab(tab);
    QApplication::processEvents();
    QTest::mouseClick(button("replaceButton"), Qt::LeftButton);
    dialog = tab->findChild<QFileDialog*>(QStringLiteral("attachDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), QFileInfo(upper).absolutePath());
    // Cancelling starts no import and keeps the current attachment.
    dialog->reject();
    QApplication::processEvents();
    EXPECT_FALSE(tab->isLoadingAttachment());
    EXPECT_EQ(state->brief()->meetingAttachmentName(), QStringLiteral("NOTES.MD"));

    // That folder gone, the home folder again.
    ASSERT_TRUE(files.remove());
    QTest::mouseClick(button("replaceButton"), Qt::LeftButton);
    dialog = tab->findChild<QFileDialog*>(QStringLiteral("attachDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
    dialog->reject();
    QApplication::processEvents();
}

TEST_F(BriefTabTest, VoiceMemoButtonAndTranscript)
{
    auto* voice = button("voiceMemoButton");
    // The button stays disabled until setVoiceMemoAvailable turns it on.
    EXPECT_FALSE(voice->isEnabled()) << "until the recorder sheet is wired";
    tab->setVoiceMemoAvailable(true);
    QSignalSpy requested(tab, &BriefTab::voiceMemoRequested);
    QTest::mouseClick(voice, Qt::LeftButton);
    // With memos available, one click sends one request.
    EXPECT_EQ(requested.count(), 1);

    state->brief()->setMeetingContext(QStringLiteral("Notes\n"));
    // Append keeps the existing context and adds the memo after it: "Notes\n" becomes
    // "Notes\n\nmemo".
    tab->useTranscript(UseTranscriptMode::Append, QStringLiteral("memo"));
    EXPECT_EQ(state->brief()->meetingContext(), QStringLiteral("Notes\n\nmemo"));
    state->brief()->setMeetingContext(QStringLiteral("   "));
    // Context that is only white space is dropped, so Append leaves the memo alone.
    tab->useTranscript(UseTranscriptMode::Append, QStringLiteral("memo"));
    EXPECT_EQ(state->brief()->meetingContext(), QStringLiteral("memo"));
    // Replace discards the context whatever it held.
    tab->useTranscript(UseTranscriptMode::Replace, QStringLiteral("other"));
    EXPECT_EQ(state->brief()->meetingContext(), QStringLiteral("other"));
    // The editor follows the state after an event flush.
    QApplication::processEvents();
    EXPECT_EQ(child<QTextEdit>(tab, "contextEditor")->toPlainText(), QStringLiteral("other"));
}

} // namespace
