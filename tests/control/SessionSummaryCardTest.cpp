/*
 * Tests SessionSummaryCard, which lays out a decoded session summary as a card of named pieces
 * with section captions, speaker pills, placeholders and selectable texts. Most tests build a
 * summary with `fullSummary`, which runs a fenced JSON reply through `decodeSummary`, then change
 * fields and place the card with the fixture's `host` at a fixed width, sized from
 * `heightForWidth`. The checks cover which pieces appear and in what order, how speakers map to
 * the two sides, how a key moment joins its quote and significance in one WrappedText, which
 * labels are selectable, and the line spacing. One test instead drives a whole session through the
 * fixture's driver, so ControlView builds the card from `lastSummary` at several window sizes.
 */
#include "control/SessionSummaryCard.h"

#include "control/ControlView.h"
#include "tests/control/SessionViewFixture.h"
#include "ui/SectionLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/WrappedText.h"

#include "ui/Fonts.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>

using namespace ostrevane;

namespace {

// Adds the decoded sample summary and a caption reader to the session-view fixture.
class SessionSummaryCardTest : public test::SessionViewTest {
protected:
    // A debrief as the summary model writes it, read back the way the program reads the reply.
    static SessionSummary fullSummary()
    {
        // The reply is wrapped in a json code fence, as decodeSummary has to accept it; the
        // speakers "me", "THEM" and "" are what the speaker test relies on.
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
        // "English" becomes the summary's language, which the card shows in its language label.
        Result<SessionSummary> summary = decodeSummary(reply, QStringLiteral("English"));
        // The helper returns a value, so it uses EXPECT rather than ASSERT; on a failed decode it
        // returns an empty summary, which makes the later checks fail visibly.
        EXPECT_TRUE(summary.ok());
        return summary.ok() ? summary.value() : SessionSummary{};
    }

    // Captions are collected in the order findChildren lists them, so comparing the list checks
    // the order the sections were built in.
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
    // The topics are assigned before the narrative here, yet the expected pieces put the narrative
    // first: the card's fixed order decides, not the order of the fields.
    SessionSummary onlyTopicsAndNarrative;
    onlyTopicsAndNarrative.topics = {QStringLiteral("Budget")};
    onlyTopicsAndNarrative.narrative = QStringLiteral("It went fine.");
    SessionSummary blankVerdict;
    // A verdict of one space still counts as present, so presence and not trimmed content decides
    // whether the piece is shown.
    blankVerdict.overall = QStringLiteral(" ");
    SessionSummary onlyThem;
    // One non-empty side is enough to show the contributions piece.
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
        // SCOPED_TRACE tags each failure with the name of its case.
        SCOPED_TRACE(c.name);
        SessionSummaryCard card(c.summary);
        EXPECT_EQ(card.pieceNames(), c.pieces);
        // The title is the same in every case, including the empty summary.
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Session debrief"));
    }
    SessionSummaryCard card(full);
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("language"))->text(), QStringLiteral("English"));
    // The full case has nine pieces but eight captions, so one piece is shown without a
    // SectionLabel.
    EXPECT_EQ(captions(card),
              (QStringList{"HOW IT WENT", "KEY MOMENTS", "WHAT YOU DID WELL", "WHERE YOU COULD'VE GONE FURTHER",
                           "WHO CONTRIBUTED WHAT", "TOPICS", "DECISIONS & OUTCOMES", "ACTION ITEMS"}));
    SessionSummary noLanguage;
    // Without a language the label is not created at all, rather than left empty.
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
    const QList<WrappedText*> quote = moments[0]->findChildren<WrappedText*>();
    ASSERT_EQ(quote.size(), 1);
    // The quote is set in curly quotes, followed by a newline and the significance, all in one
    // text.
    EXPECT_EQ(quote[0]->text(), QStringLiteral("“Can we start with two teams?”\nSet the scope."));

    // Each case leaves one side empty; that side's column gets a placeholder, a sentence for the
    // user's side and a dash for the other.
    for (const auto& [me, them, placeholder] :
         {std::tuple{QStringList{}, QStringList{"Set the deadline"}, std::pair{"contributionsMe", "You stayed quiet this session."}},
          std::tuple{QStringList{"Proposed the pilot"}, QStringList{}, std::pair{"contributionsThem", "—"}}}) {
        SessionSummary summary;
        summary.contributions = {me, them};
        SessionSummaryCard oneSided(summary);
        const QWidget* column = oneSided.findChild<QWidget*>(QString::fromUtf8(placeholder.first));
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->findChild<QLabel*>(QStringLiteral("placeholder"))->text(), QString::fromUtf8(placeholder.second));
        // Only the empty side gets a placeholder; the filled column shows none.
        EXPECT_EQ(oneSided.findChildren<QLabel*>(QStringLiteral("placeholder")).size(), 1);
    }
}

TEST_F(SessionSummaryCardTest, EveryEntryIsShownWholeAndTheReadableTextsCanBeSelected)
{
    SessionSummary summary = fullSummary();
    summary.actionItems.clear();
    // Fifty items show that the card neither caps nor merges a long list.
    for (int i = 0; i < 50; ++i)
        summary.actionItems.append(QStringLiteral("Item %1").arg(i));
    // A duplicate and an empty entry are kept, and each is expected to get its own row.
    summary.topics = {QStringLiteral("Budget"), QString(), QStringLiteral("Budget")};
    // Four hundred words wrap to many lines at 700 px, so a clipped or elided paragraph is easy to
    // tell from a whole one.
    summary.narrative = QStringLiteral("word ").repeated(400).trimmed();

    auto* card = new SessionSummaryCard(summary);
    auto window = host(card, 700);
    // The card is sized to its own heightForWidth, so any clipping seen comes from inside the
    // card.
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
    const WrappedText* paragraph = narrative->findChild<WrappedText*>();
    ASSERT_NE(paragraph, nullptr);
    EXPECT_EQ(paragraph->text(), summary.narrative);
    // More than ten line heights rules out a single elided line.
    EXPECT_GT(paragraph->height(), 10 * paragraph->fontMetrics().height()) << "the whole paragraph, unclipped";
    EXPECT_GE(paragraph->height(), paragraph->heightForWidth(paragraph->width()));
    // The verdict, the narrative and each key moment's lines (one text) can be marked and copied.
    EXPECT_EQ(card->findChildren<WrappedText*>().size(), 2 + summary.keyMoments.size());
    for (const WrappedText* text : card->findChildren<WrappedText*>())
        EXPECT_TRUE(text->isSelectable()) << text->text().toStdString();

    // Every QLabel must show plain text, so summary text is never read as markup.
    for (const QLabel* label : card->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        const bool selectable = label->textInteractionFlags() & Qt::TextSelectableByMouse;
        const bool inContributions = label->parentWidget()->objectName().startsWith(QStringLiteral("contributions"));
        const bool isHeader = label->parentWidget()->objectName() == QStringLiteral("header");
        // Labels in the contributions columns and the header, and bullet glyphs, must not be
        // selectable; every other label must be.
        if (inContributions || isHeader || label->text() == QStringLiteral("•"))
            EXPECT_FALSE(selectable) << label->text().toStdString();
        else
            EXPECT_TRUE(selectable) << label->text().toStdString();
    }
}

// A key moment's quote and its significance are one selectable column, so the user can copy the moment whole:
// a drag from the quote into the significance marks both, and Select All takes the whole moment.
TEST_F(SessionSummaryCardTest, AKeyMomentsQuoteAndSignificanceSelectAsOne)
{
    SessionSummary summary = fullSummary();
    // The second moment has no significance, to check that a quote can stand alone.
    summary.keyMoments = {{QStringLiteral("me"), QStringLiteral("Can we start with two teams?"),
                           QStringLiteral("Set the scope for the whole pilot.")},
                          {QStringLiteral("them"), QStringLiteral("Q3 is firm."), QString()}};
    auto* card = new SessionSummaryCard(summary);
    auto window = host(card, 640);
    const int height = card->heightForWidth(640);
    card->resize(640, height);
    window->resize(640, height);
    window->show();
    QCoreApplication::processEvents();

    const QList<QWidget*> moments = card->findChildren<QWidget*>(QStringLiteral("keyMoment"));
    ASSERT_EQ(moments.size(), 2);
    auto* lines = moments[0]->findChild<WrappedText*>();
    ASSERT_NE(lines, nullptr);
    ASSERT_TRUE(lines->isSelectable());
    const QString quote = QStringLiteral("“Can we start with two teams?”");
    const QString significance = QStringLiteral("Set the scope for the whole pilot.");
    ASSERT_EQ(lines->text(), quote + QLatin1Char('\n') + significance);
    // The significance is its own line under the quote, smaller, in the secondary tone, 3 apart.
    ASSERT_EQ(lines->formats().size(), 1);
    const QTextLayout::FormatRange part = lines->formats().first();
    // The format range starts just past the quote and its newline: the curly-quoted text is 30
    // characters, so it starts at 31, and the 34-character significance gives its length.
    EXPECT_EQ(part.start, quote.size() + 1);
    EXPECT_EQ(part.length, significance.size());
    // The pixel size and the point size are both compared, so the font matches Fonts::make
    // whichever of the two it sets.
    EXPECT_EQ(part.format.font().pixelSize(), Fonts::make(11.5).pixelSize());
    EXPECT_EQ(part.format.font().pointSizeF(), Fonts::make(11.5).pointSizeF());
    EXPECT_EQ(part.format.foreground().color(), Tone::secondary().resolve(card->palette()));
    EXPECT_EQ(lines->paragraphSpacing(), 3);
    // At 600 px each part fits on one line, so the height is one quote line, plus 3, plus one
    // significance line, within 1.5 px for rounding.
    EXPECT_NEAR(lines->heightForWidth(600),
                QFontMetricsF(Fonts::make(13, Fonts::Medium)).height() + 3 + QFontMetricsF(Fonts::make(11.5)).height(),
                1.5);
    // A moment without a significance is its quote alone.
    EXPECT_EQ(moments[1]->findChild<WrappedText*>()->text(), QStringLiteral("“Q3 is firm.”"));
    EXPECT_TRUE(moments[1]->findChild<WrappedText*>()->formats().isEmpty());

    // A drag from inside the quote to inside the significance.
    const int lineHeight = QFontMetrics(Fonts::make(13, Fonts::Medium)).height();
    // The drag starts on the first line after the opening words and ends in the second line after
    // "Set the scope", 3 px above the bottom of the text.
    const QPoint from(QFontMetrics(Fonts::make(13, Fonts::Medium)).horizontalAdvance(QStringLiteral("“Can we ")),
                      lineHeight / 2);
    const QPoint to(QFontMetrics(Fonts::make(11.5)).horizontalAdvance(QStringLiteral("Set the scope")),
                    lines->height() - 3);
    QTest::mousePress(lines, Qt::LeftButton, {}, from);
    // A move along the first line comes before the jump, so the press has become a drag before the
    // pointer reaches the second line.
    QTest::mouseMove(lines, QPoint(from.x() + 40, lineHeight / 2));
    QTest::mouseMove(lines, to);
    QTest::mouseRelease(lines, Qt::LeftButton, {}, to);
    // The selection crosses the newline, which shows that both parts belong to one text.
    EXPECT_EQ(lines->selectedText(), QStringLiteral("start with two teams?”\nSet the scope"));
    EXPECT_TRUE(window->grab().save(grabPath(QStringLiteral("debrief-key-moment-selected"))));

    // The keyboard: Select All, then Copy, takes the whole moment.
    QApplication::clipboard()->clear();
    // The widget needs focus to receive the Select All and Copy shortcuts.
    lines->setFocus();
    QTest::keyClick(lines, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(lines->selectedText(), quote + QLatin1Char('\n') + significance);
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), quote + QLatin1Char('\n') + significance);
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
    // The card's tint is the theme's violet.
    EXPECT_EQ(card->tint(), Theme::violet());
}

// Key moments as long as a debrief's quotes run, with letters that reach below the line, shown in the
// control window at its least size, its default size and wider: each text gets the height it needs at the
// width it is given, inside its box.
TEST_F(SessionSummaryCardTest, LongKeyMomentsShowWholeAtEveryWindowSize)
{
    SessionSummary summary = fullSummary();
    // The three long moments have different speakers, and the third is made of descenders only to
    // catch text clipped at the bottom.
    summary.keyMoments = {
        {QStringLiteral("me"),
         QStringLiteral("Maybe we should keep the pilot going through July, quietly gauging why adoption lagged."),
         QStringLiteral("Kept the pilot alive and gave everyone a graceful way to dig into the lagging adoption.")},
        {QStringLiteral("THEM"),
         QStringLiteral("Honestly, the quarterly figures only hold up if the upgrade ships by early July, and I'm "
                        "not going to sign off on anything that quietly pushes that deadline again."),
         QStringLiteral("The deadline is a hard gate for their approval.")},
        {QStringLiteral(""),
         QStringLiteral("gggg pppp qqqq yyyy jjjj ").repeated(12).trimmed(),
         QStringLiteral("A long quote of descenders only.")},
    };
    // And quotes of every length from about 90 characters up, so that some end right where the column does.
    const QStringList words = QStringLiteral("we agreed that the rollout in July depends on the quarterly figures "
                                             "being signed off by everyone before the gap analysis is ready")
                                  .split(QLatin1Char(' '));
    QString quote;
    // Each word lengthens the quote; from 85 characters on, every new length adds one more moment,
    // so line ends land at many different points.
    for (const QString& word : words) {
        quote += (quote.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        if (quote.size() >= 85)
            summary.keyMoments.append({QStringLiteral("them"), quote, QStringLiteral("Said twice.")});
    }
    // One utterance, then a stop answered with a debrief reply encoding this summary, makes the
    // session store it as lastSummary for ControlView to show.
    driver->say(Utterance::make(Speaker::Them, QStringLiteral("The upgrade ships by early July."), clock.wallNow()));
    driver->stop(test::debriefReply(summary));
    ASSERT_TRUE(state->session()->lastSummary().has_value());
    // Every moment has to survive the round trip through the reply before any layout is checked.
    ASSERT_EQ(state->session()->lastSummary()->keyMoments.size(), summary.keyMoments.size());
    const QList<QSize> sizes = {QSize(540, 520), QSize(700, 640), QSize(900, 760), QSize(1300, 900)};
    std::unique_ptr<ControlView> view;
    // A window opened at each size, then one window resized through them all, narrowest last.
    for (qsizetype round = 0; round < 2 * sizes.size(); ++round) {
        const bool opened = round < sizes.size();
        const QSize size = opened ? sizes.at(round) : sizes.at(2 * sizes.size() - 1 - round);
        SCOPED_TRACE(testing::Message() << size.width() << (opened ? " opened" : " resized"));
        if (opened)
            view = std::make_unique<ControlView>(*state);
        view->resize(size);
        view->show();
        // Six passes of events and layout requests give the nested height-for-width layouts time
        // to settle.
        for (int pass = 0; pass < 6; ++pass) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        auto* card = view->findChild<SessionSummaryCard*>();
        ASSERT_NE(card, nullptr);
        EXPECT_GE(card->height(), card->heightForWidth(card->width()));
        const QList<QWidget*> moments = card->findChildren<QWidget*>(QStringLiteral("keyMoment"));
        ASSERT_EQ(moments.size(), summary.keyMoments.size());
        for (QWidget* box : moments) {
            // The box is as tall as its texts need at its width, and each text lies whole inside its padding.
            EXPECT_GE(box->height(), box->heightForWidth(box->width()));
            // The moment box is expected to keep 10 px of padding on each side.
            const QRect inside = box->rect().adjusted(10, 10, -10, -10);
            QList<QWidget*> texts;
            for (QLabel* label : box->findChildren<QLabel*>())
                texts.append(label);
            for (WrappedText* text : box->findChildren<WrappedText*>())
                texts.append(text);
            // Exactly one text widget is expected in each box: the joined quote and significance.
            ASSERT_EQ(texts.size(), 1);
            for (QWidget* text : texts) {
                // The text property is read generically, so the same message serves for a QLabel
                // or a WrappedText.
                const std::string shown = text->property("text").toString().toStdString();
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << shown;
                const QRect placed(text->mapTo(box, QPoint()), text->size());
                EXPECT_TRUE(inside.contains(placed)) << shown;
            }
        }
        // Screenshots are taken only for the opened views at 540 and 900, scrolled so that the
        // first moment sits 40 px below the top.
        if (opened && (size.width() == 540 || size.width() == 900)) {
            auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("pageScroll"));
            scroll->verticalScrollBar()->setValue(card->mapTo(scroll->widget(), QPoint()).y() +
                                                  moments.first()->mapTo(card, QPoint()).y() - 40);
            QApplication::processEvents();
            EXPECT_TRUE(view->grab().save(grabPath(QStringLiteral("debrief-key-moments-%1").arg(size.width()))));
        }
    }
}

TEST_F(SessionSummaryCardTest, TheVerdictAndTheNarrativeSpaceTheirLinesTwoPointsApart)
{
    SessionSummary summary = fullSummary();
    // The repeated text makes both pieces wrap to at least two lines at 600 px.
    summary.overall = QStringLiteral("A productive call where the pilot goes ahead, ").repeated(4);
    summary.narrative = QStringLiteral("They opened with the budget and moved to the timeline. ").repeated(6);
    auto* card = new SessionSummaryCard(summary);
    auto window = host(card, 600);
    card->resize(600, card->heightForWidth(600));
    window->show();
    QCoreApplication::processEvents();
    for (const char* piece : {"overall", "narrative"}) {
        SCOPED_TRACE(piece);
        auto* text = card->findChild<QWidget*>(QString::fromLatin1(piece))->findChild<WrappedText*>();
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isSelectable());
        EXPECT_EQ(text->lineSpacing(), 2);
        const int lines = text->lineCountForWidth(text->width());
        ASSERT_GE(lines, 2);
        // Each line sits 2 further below the one above than the font alone would put it.
        WrappedText tight;
        tight.setFont(text->font());
        tight.setText(text->text());
        EXPECT_EQ(text->heightForWidth(text->width()) - tight.heightForWidth(text->width()), 2 * (lines - 1));
    }
}

} // namespace
