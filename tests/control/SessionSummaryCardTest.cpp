#include "control/SessionSummaryCard.h"

#include "tests/control/SessionViewFixture.h"
#include "ui/SectionLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QLabel>

using namespace ostrevane;

namespace {

class SessionSummaryCardTest : public test::SessionViewTest {
protected:
    // A debrief as the summary model writes it, read back the way the program reads the reply.
    static SessionSummary fullSummary()
    {
        const QString reply = QStringLiteral(R"(```json
{"overall":"A productive call: the pilot goes ahead.",
 "narrative":"They opened with the budget, moved to the timeline and settled the pilot scope.",
 "keyMoments":[{"speaker":"me","quote":"Can we start with two teams?","significance":"Set the scope."},
               {"speaker":"THEM","quote":"Q3 is firm.","significance":"The deadline will not move."},
               {"speaker":"","quote":"Who else?","significance":"Nobody answered."}],
 "topics":["Budget","Timeline"],
 "decisions":["Pilot with two teams"],
 "actionItems":["Send the proposal","Book the follow-up"],
 "contributions":{"me":["Proposed the pilot"],"them":["Set the deadline","Asked for numbers"]},
 "userParticipation":{"strongMoments":["Clear ask"],"missedOpportunities":["Did not ask about budget owners"]}}
```)");
        Result<SessionSummary> summary = decodeSummary(reply, QStringLiteral("English"));
        EXPECT_TRUE(summary.ok());
        return summary.ok() ? summary.value() : SessionSummary{};
    }

    static QStringList captions(const QWidget& card)
    {
        QStringList texts;
        for (const SectionLabel* label : card.findChildren<SectionLabel*>())
            texts.append(label->text());
        return texts;
    }
};

TEST_F(SessionSummaryCardTest, EmptyPiecesAreLeftOutAndTheOrderNeverChanges)
{
    const SessionSummary full = fullSummary();
    SessionSummary onlyTopicsAndNarrative;
    onlyTopicsAndNarrative.topics = {QStringLiteral("Budget")};
    onlyTopicsAndNarrative.narrative = QStringLiteral("It went fine.");
    SessionSummary blankVerdict;
    blankVerdict.overall = QStringLiteral(" ");
    SessionSummary onlyThem;
    onlyThem.contributions.them = {QStringLiteral("Set the deadline")};

    const struct {
        const char* name;
        SessionSummary summary;
        QStringList pieces;
    } cases[] = {
        {"everything", full,
         {"overall", "narrative", "keyMoments", "strongMoments", "missedOpportunities", "contributions", "topics",
          "decisions", "actionItems"}},
        {"nothing", SessionSummary{}, {}},
        {"topics and narrative", onlyTopicsAndNarrative, {"narrative", "topics"}},
        {"a blank verdict is a verdict", blankVerdict, {"overall"}},
        {"one side contributed", onlyThem, {"contributions"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionSummaryCard card(c.summary);
        EXPECT_EQ(card.pieceNames(), c.pieces);
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Session debrief"));
    }
    SessionSummaryCard card(full);
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("language"))->text(), QStringLiteral("English"));
    EXPECT_EQ(captions(card),
              (QStringList{"HOW IT WENT", "KEY MOMENTS", "WHAT YOU DID WELL", "WHERE YOU COULD'VE GONE FURTHER",
                           "WHO CONTRIBUTED WHAT", "TOPICS", "DECISIONS & OUTCOMES", "ACTION ITEMS"}));
    SessionSummary noLanguage;
    EXPECT_EQ(SessionSummaryCard(noLanguage).findChild<QLabel*>(QStringLiteral("language")), nullptr);
}

TEST_F(SessionSummaryCardTest, SpeakersAndPlaceholdersFollowTheSides)
{
    SessionSummaryCard card(fullSummary());
    // "me" in small letters is the user; "THEM" and an empty speaker are the other side.
    const QList<QWidget*> moments = card.findChildren<QWidget*>(QStringLiteral("keyMoment"));
    ASSERT_EQ(moments.size(), 3);
    const QStringList expected = {"YOU", "THEM", "THEM"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(moments[i]->findChild<QWidget*>(QStringLiteral("speakerPill"))->accessibleName(), expected[i]) << i;
    const QList<QLabel*> quote = moments[0]->findChildren<QLabel*>();
    ASSERT_GE(quote.size(), 2);
    EXPECT_EQ(quote[0]->text(), QStringLiteral("“Can we start with two teams?”"));
    EXPECT_EQ(quote[1]->text(), QStringLiteral("Set the scope."));

    for (const auto& [me, them, placeholder] :
         {std::tuple{QStringList{}, QStringList{"Set the deadline"}, std::pair{"contributionsMe", "You stayed quiet this session."}},
          std::tuple{QStringList{"Proposed the pilot"}, QStringList{}, std::pair{"contributionsThem", "—"}}}) {
        SessionSummary summary;
        summary.contributions = {me, them};
        SessionSummaryCard oneSided(summary);
        const QWidget* column = oneSided.findChild<QWidget*>(QString::fromUtf8(placeholder.first));
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->findChild<QLabel*>(QStringLiteral("placeholder"))->text(), QString::fromUtf8(placeholder.second));
        EXPECT_EQ(oneSided.findChildren<QLabel*>(QStringLiteral("placeholder")).size(), 1);
    }
}

TEST_F(SessionSummaryCardTest, EveryEntryIsShownWholeAndTheReadableTextsCanBeSelected)
{
    SessionSummary summary = fullSummary();
    summary.actionItems.clear();
    for (int i = 0; i < 50; ++i)
        summary.actionItems.append(QStringLiteral("Item %1").arg(i));
    summary.topics = {QStringLiteral("Budget"), QString(), QStringLiteral("Budget")};
    summary.narrative = QStringLiteral("word ").repeated(400).trimmed();

    auto* card = new SessionSummaryCard(summary);
    auto window = host(card, 700);
    const int height = card->heightForWidth(700);
    card->resize(700, height);
    window->resize(700, height);
    window->show();
    QCoreApplication::processEvents();

    const QWidget* items = card->findChild<QWidget*>(QStringLiteral("actionItems"));
    EXPECT_EQ(items->findChildren<QWidget*>(QStringLiteral("bulletRow")).size(), 50);
    // Equal and empty entries each keep their own row.
    const QWidget* topics = card->findChild<QWidget*>(QStringLiteral("topics"));
    EXPECT_EQ(topics->findChildren<QWidget*>(QStringLiteral("bulletRow")).size(), 3);

    const QWidget* narrative = card->findChild<QWidget*>(QStringLiteral("narrative"));
    const QLabel* paragraph = narrative->findChildren<QLabel*>().last();
    EXPECT_EQ(paragraph->text(), summary.narrative);
    EXPECT_GT(paragraph->height(), 10 * paragraph->fontMetrics().height()) << "the whole paragraph, unclipped";
    EXPECT_GE(paragraph->height(), paragraph->heightForWidth(paragraph->width()));

    for (const QLabel* label : card->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        const bool selectable = label->textInteractionFlags() & Qt::TextSelectableByMouse;
        const bool inContributions = label->parentWidget()->objectName().startsWith(QStringLiteral("contributions"));
        const bool isHeader = label->parentWidget()->objectName() == QStringLiteral("header");
        if (inContributions || isHeader || label->text() == QStringLiteral("•"))
            EXPECT_FALSE(selectable) << label->text().toStdString();
        else
            EXPECT_TRUE(selectable) << label->text().toStdString();
    }
}

TEST_F(SessionSummaryCardTest, LooksLikeTheDebrief)
{
    auto* card = new SessionSummaryCard(fullSummary());
    auto window = host(card, 760);
    const int height = card->heightForWidth(760);
    card->resize(760, height);
    window->resize(760, height);
    window->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(grabPath(QStringLiteral("debrief-card"))));
    EXPECT_EQ(card->tint(), Theme::violet());
}

} // namespace
