/*
 * Checks how SessionSummary becomes a JSON object with nine keys and how it reads back. fromJson
 * reads each key on its own, so one malformed value empties only that key, and it refuses any
 * top-level value that is not an object. The file also checks that KeyMoment hashing, through both
 * qHash and std::hash, depends on each of its three fields and on where each text stands. It
 * checks that a moment's id keeps at most forty user-perceived characters of the quote. The decode
 * helper expects the JSON text itself to parse, so any failure a test sees comes from fromJson.
 */
#include "model/SessionSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <unordered_set>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

// Parses `json` and gives fromJson the top-level object, or the array for any other document. A
// JSON array therefore reaches fromJson as an array value, which is how the refusal of non-objects
// is exercised.
Result<SessionSummary> decode(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    // A parse error is reported with the offending text, but the test goes on.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return SessionSummary::fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
}

// Every field holds something, so the round trip compares each of them. The two-list structs are
// filled by position.
SessionSummary fullSummary()
{
    SessionSummary s;
    s.overall = QStringLiteral("Went well.");
    s.narrative = QStringLiteral("Calm start, sharp finish.");
    s.keyMoments = {{QStringLiteral("ME"), QStringLiteral("We can ship in May"), QStringLiteral("Set the date")}};
    s.topics = {QStringLiteral("pricing")};
    s.decisions = {QStringLiteral("ship")};
    s.actionItems = {QStringLiteral("send deck")};
    s.contributions = {{QStringLiteral("asked about churn")}, {QStringLiteral("shared numbers")}};
    s.userParticipation = {{QStringLiteral("the close")}, {QStringLiteral("budget question")}};
    s.language = QStringLiteral("English");
    return s;
}

} // namespace

TEST(SessionSummary, WritesAllNineKeysAndReadsItselfBack)
{
    const SessionSummary summary = fullSummary();
    const QJsonObject json = summary.toJson();
    // Nine top-level keys are written however many fields hold data, as the empty summary below
    // shows too.
    EXPECT_EQ(json.keys().size(), 9);
    // QJsonObject::keys comes back sorted, so the expected list is alphabetical and not in
    // KeyMoment's field order.
    EXPECT_EQ(json.value(QLatin1String("keyMoments")).toArray().first().toObject().keys(),
              (QStringList{QStringLiteral("quote"), QStringLiteral("significance"), QStringLiteral("speaker")}));
    const auto back = SessionSummary::fromJson(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, summary);

    const QJsonObject empty = SessionSummary().toJson();
    EXPECT_EQ(empty.keys().size(), 9);
    // Even with nothing in it, contributions is written as an object whose lists are present as
    // arrays.
    EXPECT_TRUE(empty.value(QLatin1String("contributions")).toObject().value(QLatin1String("me")).isArray());
}

TEST(SessionSummary, ReadsEachKeyOnItsOwn)
{
    // A key moment without significance empties keyMoments; the other keys keep their values.
    auto s = decode(R"({"overall":"ok","topics":["a","b"],
                        "keyMoments":[{"speaker":"ME","quote":"q","significance":"s"},{"speaker":"THEM","quote":"q"}]})");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->overall, QStringLiteral("ok"));
    EXPECT_EQ(s->topics, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(s->keyMoments.isEmpty());

    // One list of a nested object read alone; a single string where a list belongs gives an empty list.
    s = decode(R"({"contributions":{"me":["one"]},"topics":"pricing","decisions":["x",1],
                   "userParticipation":["not","an","object"],"narrative":null,"overall":7,"extra":true})");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->contributions.me, QStringList{QStringLiteral("one")});
    EXPECT_TRUE(s->contributions.them.isEmpty());
    EXPECT_TRUE(s->topics.isEmpty());
    // A list with a single non-string element is dropped whole, not filtered down to its strings.
    EXPECT_TRUE(s->decisions.isEmpty());
    // An array where an object belongs leaves userParticipation at its default.
    EXPECT_EQ(s->userParticipation, ParticipationFeedback{});
    EXPECT_EQ(s->narrative, QString());
    // Null and a number both read as the empty string, and the unknown key "extra" is ignored
    // without making the decode fail.
    EXPECT_EQ(s->overall, QString());

    s = decode("{}");
    ASSERT_TRUE(s.ok());
    // An empty object still succeeds and gives the default summary.
    EXPECT_EQ(*s, SessionSummary{});
}

TEST(SessionSummary, AnythingButAnObjectFails)
{
    // A top-level array, string or number each fail outright, unlike a malformed key, which only
    // empties that key.
    EXPECT_FALSE(decode(R"(["a","b"])").ok());
    EXPECT_FALSE(SessionSummary::fromJson(QJsonValue(QStringLiteral("text"))).ok());
    EXPECT_FALSE(SessionSummary::fromJson(QJsonValue(3)).ok());
}

TEST(KeyMoment, HashCoversTheThreeFieldsInOrder)
{
    const KeyMoment moment{QStringLiteral("ME"), QStringLiteral("We can ship in May"), QStringLiteral("Set the date")};
    const KeyMoment same = moment;
    EXPECT_EQ(qHash(moment), qHash(same));
    // The seeded overload must agree for equal moments as well.
    EXPECT_EQ(qHash(moment, 7), qHash(same, 7));
    EXPECT_EQ(std::hash<KeyMoment>{}(moment), std::hash<KeyMoment>{}(same));
    // Each field counts, and where a text stands counts: the same texts in other fields are another moment.
    const QList<KeyMoment> others = {
        {QStringLiteral("THEM"), moment.quote, moment.significance},
        {moment.speaker, QStringLiteral("We can ship in June"), moment.significance},
        {moment.speaker, moment.quote, QString()},
        {moment.speaker, moment.significance, moment.quote},
        {moment.quote, moment.speaker, moment.significance},
        {QStringLiteral("MEWe"), QStringLiteral(" can ship in May"), moment.significance},
    };
    // The last two entries of others move texts across fields or split "MEWe can ship in May"
    // differently between speaker and quote. A hash that only joined the texts would give these
    // the same value as moment.
    for (const KeyMoment& other : others) {
        EXPECT_NE(qHash(moment), qHash(other)) << other.speaker.toStdString() << "|" << other.quote.toStdString();
        EXPECT_NE(std::hash<KeyMoment>{}(moment), std::hash<KeyMoment>{}(other));
    }
    // Both kinds of set keep equal moments once.
    QSet<KeyMoment> qtSet{moment, same, others[0]};
    std::unordered_set<KeyMoment> stdSet{moment, same, others[0]};
    // others[0] differs from moment only in speaker, so three inserts leave two elements in each
    // set.
    EXPECT_EQ(qtSet.size(), 2);
    EXPECT_EQ(stdSet.size(), 2u);
    EXPECT_TRUE(stdSet.contains(others[0]));
}

TEST(KeyMoment, IdCutsTheQuoteAtFortyUserPerceivedCharacters)
{
    // Each flag is one user-perceived character made of several UTF-16 units, so a cut counted in
    // code units would split a flag. Forty-five flags go past the forty-character limit.
    const QString flags = QString::fromUtf8("🇮🇹").repeated(45);
    const KeyMoment moment{QStringLiteral("THEM"), flags, QString()};
    // The id is the speaker, a hyphen, then the first forty whole flags of the quote.
    EXPECT_EQ(moment.id(), QStringLiteral("THEM-") + QString::fromUtf8("🇮🇹").repeated(40));
    // A quote under the limit is kept whole.
    EXPECT_EQ((KeyMoment{QStringLiteral("ME"), QStringLiteral("short"), QString()}).id(), QStringLiteral("ME-short"));
}
