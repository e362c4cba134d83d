/*
 * Checks how MeetingBrief, reached through AppState, turns its five meeting fields into one brief
 * text. It also checks that clearing empties and stores every field, and that importing an
 * attachment sets the name and then the text. A failed import must keep the old attachment, and an
 * import that finishes after its AppState is gone must change nothing. Each test builds state
 * through AppStateFixture, can seed stored settings before make(), and reads the stored settings
 * back with stored() to check what was persisted.
 */
#include "core/AppState.h"
#include "core/MeetingBrief.h"

#include "platform/Clock.h"
#include "tests/core/AppStateFixture.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Aggregate initialisation in the case tables follows this member order: topic, participants,
// context, attachment name, attachment text.
struct Brief {
    QString topic, participants, context, attachmentName, attachmentText;
};

// A failed open is only a non-fatal expectation, so the test goes on and the later import is what
// fails.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

// Every call sets all five fields, so a state reused across cases never keeps a value from an
// earlier case.
void fill(AppState& state, const Brief& brief)
{
    state.brief()->setMeetingTopic(brief.topic);
    state.brief()->setMeetingParticipants(brief.participants);
    state.brief()->setMeetingContext(brief.context);
    state.brief()->setMeetingAttachmentName(brief.attachmentName);
    state.brief()->setMeetingAttachmentText(brief.attachmentText);
}

} // namespace

// Fields holding only whitespace count as absent and the rest are trimmed. Present parts come in
// the order topic, participants, context, document, joined by blank lines. An attachment name
// without text gives no document block, while text with a blank name is labelled "(unnamed file)".
TEST(AppStateBrief, TextRules)
{
    struct Case {
        const char* what;
        Brief brief;
        std::optional<QString> expected;
    };
    // In "inner line breaks stay", only the outer whitespace goes, so the trailing spaces after "-
    // budget" drop and the inner blank line survives.
    const std::vector<Case> cases{
        {"all empty", {}, std::nullopt},
        {"only blanks and newlines", {" ", "\n\t", " \r\n ", "  ", "\n"}, std::nullopt},
        {"a name without text is no document", {"", "", "", "Q3 plan.pdf", " \n"}, std::nullopt},
        {"a trimmed topic alone", {"  Pricing  ", "", "", "", ""}, QStringLiteral("Topic: Pricing")},
        {"topic and context, no participants",
         {"Renewal", "", "Keep the discount", "", ""},
         QStringLiteral("Topic: Renewal\n\nContext: Keep the discount")},
        {"inner line breaks stay",
         {"", "", "\n  Goal: close.\n\nRisks:\n- budget  \n", "", ""},
         QStringLiteral("Context: Goal: close.\n\nRisks:\n- budget")},
        {"only a document, unnamed",
         {"", "", "", "  ", "\n Revenue up. \n"},
         QStringLiteral("Attached document \u2014 (unnamed file):\n<<<DOC\nRevenue up.\nDOC>>>")},
        {"everything, in order",
         {"Pricing", " Ana, Bo ", "Win", " Q3 plan.pdf ", "Revenue up."},
         QStringLiteral("Topic: Pricing\n\nParticipants: Ana, Bo\n\nContext: Win\n\n"
                        "Attached document \u2014 Q3 plan.pdf:\n<<<DOC\nRevenue up.\nDOC>>>")},
    };
    test::AppStateFixture f;
    auto state = f.make();
    // One state serves every case, which relies on fill overwriting all five fields each time.
    for (const Case& c : cases) {
        fill(*state, c.brief);
        EXPECT_EQ(state->brief()->meetingBrief(), c.expected) << c.what;
    }

    // The block is also reachable on its own, without topic, participants or context.
    fill(*state, {"", "", "", "Q3 plan.pdf", "Revenue up."});
    EXPECT_EQ(state->brief()->attachedDocumentBlock(),
              QStringLiteral("Attached document — Q3 plan.pdf:\n<<<DOC\nRevenue up.\nDOC>>>"));
    // A one-line body gives exactly four lines: the header, the opening marker, the body and the
    // closing marker.
    EXPECT_EQ(state->brief()->attachedDocumentBlock()->split(QLatin1Char('\n')).size(), 4);
}

// The seeded language key is outside the five brief fields and must survive the clear.
TEST(AppStateBrief, ClearingEmptiesAndWritesAllFiveFields)
{
    test::AppStateFixture f;
    f.seed("meetingTopic=Pricing\nmeetingParticipants=Ana\nmeetingContext=Win\n"
           "meetingAttachmentName=a.txt\nmeetingAttachmentText=Body\nmeetingLanguage=German\n");
    auto state = f.make();
    ASSERT_TRUE(state->brief()->meetingBrief().has_value());
    QSignalSpy briefChanged(state->brief(), &MeetingBrief::meetingBriefChanged);
    state->clearMeetingContext();
    EXPECT_EQ(state->brief()->meetingBrief(), std::nullopt);
    // Five signals, one for each field that held a value, rather than one for the whole clear.
    EXPECT_EQ(briefChanged.count(), 5);
    const QVariantMap stored = f.stored(*state);
    for (const char* key : {"meetingTopic", "meetingParticipants", "meetingContext", "meetingAttachmentName",
                            "meetingAttachmentText"}) {
        // Cleared keys must stay in storage with empty values instead of being removed.
        ASSERT_TRUE(stored.contains(QLatin1String(key))) << key;
        EXPECT_EQ(stored.value(QLatin1String(key)).toString(), QString()) << key;
    }
    EXPECT_EQ(stored.value("meetingLanguage").toString(), QStringLiteral("German"));
}

// The file text "\n  Revenue up.\nCosts down.  \n\n" is stored trimmed as "Revenue up.\nCosts
// down.", and the attachment name is the file's own name.
TEST(AppStateBrief, ImportReadsTheFileAndAssignsTheNameAndThenTheText)
{
    test::AppStateFixture f;
    const QString path = writeFile(f.dir, QStringLiteral("Q3 plan.md"), "\n  Revenue up.\nCosts down.  \n\n");
    f.seed("meetingTopic=Pricing\nmeetingAttachmentName=old.txt\nmeetingAttachmentText=Old\n");
    auto state = f.make();
    QStringList order;
    QObject::connect(state->brief(), &MeetingBrief::meetingAttachmentNameChanged, [&] {
        order.append(QStringLiteral("name"));
        EXPECT_EQ(state->brief()->meetingAttachmentText(), QStringLiteral("Old")); // the text comes second
    });
    QObject::connect(state->brief(), &MeetingBrief::meetingAttachmentTextChanged, [&] { order.append(QStringLiteral("text")); });

    // test::run yields the Result of the coroutine returned by importAttachment.
    const Result<void> result = test::run(state->importAttachment(path));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(order, (QStringList{QStringLiteral("name"), QStringLiteral("text")}));
    EXPECT_EQ(state->brief()->meetingAttachmentName(), QStringLiteral("Q3 plan.md"));
    EXPECT_EQ(state->brief()->meetingAttachmentText(), QStringLiteral("Revenue up.\nCosts down."));
    // Importing touches only the attachment fields, so the seeded topic stays.
    EXPECT_EQ(state->brief()->meetingTopic(), QStringLiteral("Pricing"));
    const QVariantMap stored = f.stored(*state);
    EXPECT_EQ(stored.value("meetingAttachmentName").toString(), QStringLiteral("Q3 plan.md"));
    EXPECT_EQ(stored.value("meetingAttachmentText").toString(), QStringLiteral("Revenue up.\nCosts down."));
}

// Each case gets a fresh fixture, so nothing from one failed file carries into the next.
TEST(AppStateBrief, AFailedImportKeepsThePreviousAttachmentAndPassesTheErrorOnUnchanged)
{
    struct Case {
        const char* fileName;
        QByteArray content;
        QString description;
    };
    const std::vector<Case> cases{
        {"budget.xls", "a,b\n",
         QStringLiteral("Attachment type .xls isn't supported. Use PDF, Word (.docx), TXT, RTF, or Markdown.")},
        {"blank.txt", " \n\t\n",
         QStringLiteral("The attached file is empty or has no extractable text (scanned PDFs without OCR can look "
                        "like this).")},
        {"broken.pdf", "%PDF-1.4\nnot really a PDF",
         QStringLiteral("Could not read the PDF. It may be encrypted, scanned, or corrupted.")},
        {"broken.docx", "PK\x03\x04 not really a zip",
         QStringLiteral("Could not parse the Word document. Save it as .docx (Open XML) and try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        test::AppStateFixture f;
        const QString path = writeFile(f.dir, QLatin1String(c.fileName), c.content);
        f.seed("meetingAttachmentName=old.txt\nmeetingAttachmentText=Old body\n");
        auto state = f.make();
        QSignalSpy briefChanged(state->brief(), &MeetingBrief::meetingBriefChanged);
        const Result<void> result = test::run(state->importAttachment(path));
        ASSERT_FALSE(result.ok());
        // The loader's error reaches the caller with its domain and text unchanged.
        EXPECT_EQ(result.error().domain, QStringLiteral("AttachmentLoader"));
        EXPECT_EQ(result.error().description, c.description);
        EXPECT_EQ(state->brief()->meetingAttachmentName(), QStringLiteral("old.txt"));
        EXPECT_EQ(state->brief()->meetingAttachmentText(), QStringLiteral("Old body"));
        // No field changed, so the brief never signals a change.
        EXPECT_EQ(briefChanged.count(), 0);
        EXPECT_EQ(f.stored(*state).value("meetingAttachmentText").toString(), QStringLiteral("Old body"));
    }
}

// The replaced reader stays suspended on a ManualClock until it is advanced by 100 ms, so AppState
// can be destroyed mid-import.
TEST(AppStateBrief, AnImportThatEndsAfterTheStateIsGoneChangesNothing)
{
    test::AppStateFixture f;
    ManualClock clock;
    f.readAttachment = [&clock](QString) -> QCoro::Task<Result<AttachmentContent>> {
        co_await sleepFor(clock, 100ms);
        co_return AttachmentContent{QStringLiteral("late.txt"), QStringLiteral("Late"), 4, false};
    };
    auto state = f.make();
    bool done = false;
    std::optional<Result<void>> result;
    auto waiter = [](AppState& s, bool& flag, std::optional<Result<void>>& out) -> QCoro::Task<> {
        // The coroutine runs until its first suspension, so done is still false when control
        // returns below.
        out.emplace(co_await s.importAttachment(QStringLiteral("/docs/late.txt")));
        flag = true;
    };
    QSignalSpy importing(state->brief(), &MeetingBrief::isImportingChanged);
    auto running = waiter(*state, done, result);
    EXPECT_FALSE(done);
    EXPECT_TRUE(state->brief()->isImporting()); // a view disables attaching meanwhile
    // One change signal marks the start of importing; the finish never arrives while the state is
    // alive.
    EXPECT_EQ(importing.count(), 1);
    // The AppState is destroyed while the read is still waiting on the clock.
    state.reset();
    // Advancing the clock resumes the suspended read after its owner is gone.
    clock.advance(100ms);
    ASSERT_TRUE(done);
    // The caller still gets a successful result even though nothing was applied.
    EXPECT_TRUE(result->ok());
    // A fresh state built from the same fixture's stored settings shows that the late name was
    // never written.
    auto relaunched = f.make();
    EXPECT_EQ(relaunched->brief()->meetingAttachmentName(), QString());
}
