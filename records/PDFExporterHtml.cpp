// The debrief report document that PDFExporter renders.
#include "records/PDFExporter.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {

// Shown in the footer's "Generated by" line, and in the hero as the brand name; the hero's square
// mark shows only its first character.
constexpr char kProductName[] = "Ostrevane";

// Blocks marked "break-inside: avoid" are the ones the exporter keeps whole across pages; keep both lists
// in step.
constexpr char kStylesheet[] = R"css(
*{box-sizing:border-box}
@page{size:letter;margin:0}
html,body{margin:0;padding:0;background:#faf7f0}
body{font-family:-apple-system,BlinkMacSystemFont,"Helvetica Neue",system-ui,sans-serif;color:#19150f;line-height:1.55;font-size:13px;-webkit-font-smoothing:antialiased}
main{padding:48px 52px 56px 52px;max-width:612px}
.hero{background:linear-gradient(135deg,#0b1220,#1a2238);color:#ffffff;padding:28px 30px 30px 30px;margin:-8px -16px 28px -16px;border-radius:18px;box-shadow:0 10px 24px -10px rgba(0,0,0,0.20);break-inside:avoid;page-break-inside:avoid}
.brand{display:flex;align-items:center;gap:12px;margin-bottom:22px}
.brand-text{display:flex;flex-direction:column;line-height:1.15}
.brand-mark{display:flex;align-items:center;justify-content:center;width:38px;height:38px;border-radius:11px;background:linear-gradient(135deg,#7af0c0,#6ed1ff);color:#07120c;font-weight:800;font-size:20px;letter-spacing:-0.02em}
.brand-name{font-size:18px;font-weight:700;letter-spacing:-0.01em}
.brand-kicker{font-size:10.5px;font-weight:500;letter-spacing:0.14em;text-transform:uppercase;color:rgba(255,255,255,0.55);margin-top:2px}
.meta{display:flex;flex-wrap:wrap;gap:6px;margin-bottom:24px}
.pill{display:inline-flex;align-items:center;gap:6px;padding:5px 10px;border-radius:999px;background:rgba(255,255,255,0.07);border:1px solid rgba(255,255,255,0.10);font-size:11px}
.pl{font-family:ui-monospace,"SF Mono",Menlo,monospace;font-size:9.5px;letter-spacing:0.10em;text-transform:uppercase;color:rgba(255,255,255,0.50);font-weight:600}
.pv{color:#ffffff;font-weight:500}
.verdict{margin-top:6px;background:rgba(122,240,192,0.10);border:1px solid rgba(122,240,192,0.25);border-radius:12px;padding:14px 16px;break-inside:avoid;page-break-inside:avoid}
.verdict.warn{background:rgba(234,88,12,0.12);border-color:rgba(234,88,12,0.30)}
.verdict-label{display:block;font-family:ui-monospace,"SF Mono",Menlo,monospace;font-size:9.5px;letter-spacing:0.18em;text-transform:uppercase;font-weight:700;color:#7af0c0;margin-bottom:6px}
.verdict.warn .verdict-label{color:#fdba74}
.verdict-text{margin:0;font-size:14.5px;line-height:1.5;font-weight:500;color:#f3f6ff}
.verdict.warn .verdict-text{color:#ffeacd}
.block{margin-top:22px;break-inside:auto;page-break-inside:auto}
h2{display:flex;align-items:center;gap:8px;margin:0 0 12px 0;font-size:13px;font-weight:700;text-transform:uppercase;letter-spacing:0.13em;color:#19150f;break-after:avoid;page-break-after:avoid}
.dot{display:inline-block;width:8px;height:8px;border-radius:50%}
.dot.mint{background:#5fe5a8}
.dot.good{background:#16a34a}
.dot.warn{background:#d97706}
.narrative,.metric,.airtime,.moment,.col-card,.contrib-col{background:#ffffff;border:1px solid #ebe6d5;border-radius:12px}
.narrative{margin:0;padding:16px 18px;font-size:13.5px;line-height:1.65;color:#2a241a;break-inside:avoid;page-break-inside:avoid}
.metrics{display:flex;gap:10px;margin-bottom:16px;break-inside:avoid;page-break-inside:avoid}
.metric{flex:1 1 0;padding:14px 16px;display:flex;flex-direction:column;gap:2px;break-inside:avoid;page-break-inside:avoid}
.mv{font-size:22px;font-weight:700;color:#19150f}
.mv.good{color:#047857}
.mv.warn{color:#b45309}
.ml{font-size:10.5px;color:#6b6356;text-transform:uppercase;letter-spacing:0.10em;font-weight:500}
.airtime{padding:14px 16px;break-inside:avoid;page-break-inside:avoid}
.airbar-row{display:flex;align-items:center;gap:10px;margin:4px 0}
.airbar-row:first-child{margin-top:0}
.airbar-row:last-child{margin-bottom:0}
.airlabel{font-family:ui-monospace,"SF Mono",Menlo,monospace;font-size:9.5px;font-weight:700;color:#6b6356;width:38px;flex:0 0 38px}
.airfig{font-family:ui-monospace,"SF Mono",Menlo,monospace;font-size:10.5px;font-weight:500;color:#19150f;width:72px;flex:0 0 72px;text-align:right}
.airtrack{flex:1 1 auto;height:18px;border-radius:6px;background:rgba(0,0,0,0.05);overflow:hidden}
.airfill{height:100%;border-radius:6px}
.airfill.me{background:linear-gradient(90deg,#6ed1ff,#2563eb)}
.airfill.them{background:linear-gradient(90deg,#fdba74,#d97706)}
.feedback-list{display:flex;flex-direction:column;gap:8px}
.feedback-card{display:flex;gap:10px;padding:12px 14px;border-radius:10px;font-size:13px;line-height:1.5;break-inside:avoid;page-break-inside:avoid}
.feedback-card.good{background:#ecfdf5;border:1px solid #b7e6cb;color:#06291c}
.feedback-card.warn{background:#fff7ed;border:1px solid #fde0b8;color:#3b2106}
.fb-tick{font-weight:700;width:16px;flex:0 0 16px;font-size:14px;line-height:1.4}
.feedback-card.good .fb-tick{color:#047857}
.feedback-card.warn .fb-tick{color:#b45309}
.fb-text{flex:1 1 auto}
.moments{display:flex;flex-direction:column;gap:9px}
.moment{display:flex;gap:12px;padding:12px 14px;break-inside:avoid;page-break-inside:avoid}
.moment-badge{flex:0 0 auto;align-self:flex-start;font-family:ui-monospace,"SF Mono",Menlo,monospace;font-size:9.5px;font-weight:700;letter-spacing:0.08em;padding:4px 8px;border-radius:999px}
.moment-badge.me{background:#dbeafe;color:#1d4ed8}
.moment-badge.them{background:#fed7aa;color:#b45309}
.moment-body{flex:1 1 auto}
.moment-quote{font-size:13.5px;font-weight:500;color:#19150f;line-height:1.45;margin-bottom:4px}
.moment-sig{font-size:12px;color:#6b6356;line-height:1.5}
.three-col{display:grid;grid-template-columns:1fr 1fr 1fr;gap:10px;break-inside:avoid;page-break-inside:avoid}
.col-card{padding:12px 14px;break-inside:avoid;page-break-inside:avoid}
.col-head{font-family:ui-monospace,"SF Mono",Menlo,monospace;font-size:9.5px;font-weight:700;letter-spacing:0.12em;text-transform:uppercase;color:#6b6356;margin-bottom:8px}
.col-card ul{list-style:disc;margin:0;padding-left:16px}
.col-card li{font-size:12px;line-height:1.45;margin:3px 0;color:#2a241a}
.col-empty{font-size:11.5px;color:#9b8f7e;font-style:italic}
.contribs{display:grid;grid-template-columns:1fr 1fr;gap:10px;break-inside:avoid;page-break-inside:avoid}
.contrib-col{padding:14px 16px;break-inside:avoid;page-break-inside:avoid}
.contrib-head{display:inline-block;font-family:ui-monospace,"SF Mono",Menlo,monospace;font-size:9.5px;font-weight:700;letter-spacing:0.10em;padding:4px 9px;border-radius:999px;margin-bottom:10px}
.contrib-head.me{background:#dbeafe;color:#1d4ed8}
.contrib-head.them{background:#fed7aa;color:#b45309}
.contrib-col ul{margin:0;padding-left:18px}
.contrib-col li{font-size:12.5px;line-height:1.5;margin:4px 0;color:#2a241a}
.page-footer{margin-top:36px;padding-top:14px;border-top:1px solid #ebe6d5;text-align:center;font-size:10px;color:#9b8f7e;letter-spacing:0.04em;break-inside:avoid;page-break-inside:avoid}
)css";

// Turns plain text into HTML text. The ampersand is replaced first, so the entities added by the
// later steps are not escaped a second time. A double quote becomes &quot; so the text can also
// sit inside a quoted attribute. Each newline becomes <br> after escaping, so a multi-line
// narrative keeps its breaks and the inserted tag itself is never escaped.
QString escape(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

// Builds one label/value chip for the hero's meta row. Only the value is escaped; the label goes
// in as given, so callers pass fixed labels.
QString pill(const QString& label, const QString& value)
{
    return QStringLiteral("<span class=\"pill\"><span class=\"pl\">%1</span><span class=\"pv\">%2</span></span>")
        .arg(label, escape(value));
}

// Opens a section that callers must close with "</section>". The dot class picks the heading dot's
// colour from the stylesheet (mint, good or warn), and the heading is inserted without escaping,
// so only fixed text belongs there.
QString sectionStart(const char* dot, const char* heading)
{
    return QStringLiteral("<section class=\"block\"><h2><span class=\"dot %1\"></span>%2</h2>")
        .arg(QLatin1String(dot), QString::fromUtf8(heading));
}

// Wraps each item in a tinted card led by the tick glyph. The multi-argument arg() fills all three
// markers in one pass, so a "%1" inside an item's text stays literal. An empty list still gives an
// empty feedback-list div, which is why callers test for emptiness first.
QString feedbackList(const QStringList& items, const char* kind, const QString& tick)
{
    QString out = QStringLiteral("<div class=\"feedback-list\">");
    for (const QString& item : items) {
        out += QStringLiteral("<div class=\"feedback-card %1\"><span class=\"fb-tick\">%2</span>"
                              "<span class=\"fb-text\">%3</span></div>")
                   .arg(QLatin1String(kind), tick, escape(item));
    }
    return out + QStringLiteral("</div>");
}

// Gives a bare <ul> with one escaped <li> per item. Callers style it through their own card class.
QString itemList(const QStringList& items)
{
    QString out = QStringLiteral("<ul>");
    for (const QString& item : items)
        out += QStringLiteral("<li>") + escape(item) + QStringLiteral("</li>");
    return out + QStringLiteral("</ul>");
}

// Builds one column of the "What was discussed" grid. An empty list shows an em dash placeholder,
// so all three columns keep their place when only one of them has entries.
QString columnCard(const QString& title, const QStringList& items)
{
    return QStringLiteral("<div class=\"col-card\"><div class=\"col-head\">") + escape(title) +
           QStringLiteral("</div>") +
           (items.isEmpty() ? QStringLiteral("<div class=\"col-empty\">\u2014</div>") : itemList(items)) +
           QStringLiteral("</div>");
}

// Builds one side of the contributions grid, headed by a fixed badge. An empty list shows the
// escaped emptyText instead of a list, so each side always says something.
QString contributionColumn(const char* side, const char* label, const QStringList& items, const QString& emptyText)
{
    return QStringLiteral("<div class=\"contrib-col\"><div class=\"contrib-head %1\">%2</div>")
               .arg(QLatin1String(side), QLatin1String(label)) +
           (items.isEmpty() ? QStringLiteral("<div class=\"col-empty\">") + escape(emptyText) + QStringLiteral("</div>")
                            : itemList(items)) +
           QStringLiteral("</div>");
}

// Each chained arg() fills the lowest marker that is still left: first %1 and %2, then %3, %4 and
// %5 in turn. The '%' after %3 is part of the CSS width and is not a marker. barWidth sets the
// visible fill, while count and percent are printed as "count · percent%".
QString airbarRow(const char* label, const char* side, int barWidth, qsizetype count, int percent)
{
    return QStringLiteral("<div class=\"airbar-row\"><span class=\"airlabel\">%1</span><div class=\"airtrack\">"
                          "<div class=\"airfill %2\" style=\"width:%3%\"></div></div>"
                          "<span class=\"airfig\">%4 \u00b7 %5%</span></div>")
        .arg(QLatin1String(label), QLatin1String(side))
        .arg(barWidth)
        .arg(count)
        .arg(percent);
}

// valueClass picks the value's colour ("mv", "mv good" or "mv warn"). The value is inserted as
// given, so callers pass numbers they formatted themselves.
QString metric(const char* valueClass, const QString& value, const char* label)
{
    return QStringLiteral("<div class=\"metric\"><span class=\"%1\">%2</span><span class=\"ml\">%3</span></div>")
        .arg(QLatin1String(valueClass), value, QLatin1String(label));
}

} // namespace

// Rounds to whole seconds, then chooses a form by size. 59.6 s rounds to 60 and gives "1m 00s".
// 3725 s gives "1h 02m", with the seconds dropped. A negative total is below 60, so it prints as
// seconds, as in "-5s".
QString formatReportDuration(double seconds)
{
    const long long total = std::llround(seconds);
    if (total < 60)
        return QString::number(total) + QLatin1Char('s');
    if (total < 3600)
        return QString::asprintf("%lldm %02llds", total / 60, total % 60);
    return QString::asprintf("%lldh %02lldm", total / 3600, (total % 3600) / 60);
}

// Assembles the whole report as one HTML string in a fixed order: hero with brand, meta pills and
// verdict, then the optional sections, then the footer. A section is left out when it has nothing
// to show. With no summary, only the hero (in its warning style), the scorecard when there is a
// transcript, and the footer remain.
QString PDFExporter::buildHTML(const std::optional<SessionSummary>& summary, const QList<Utterance>& transcript,
                               const QDateTime& start, const QDateTime& end, const QString& modelLabel,
                               const QString& engineNote)
{
    // msecsTo gives milliseconds, so dividing by 1000 yields the seconds that formatReportDuration
    // rounds.
    const QString duration = formatReportDuration(static_cast<double>(start.msecsTo(end)) / 1000.0);
    // A fixed English/US locale keeps the month name and AM/PM the same whatever the user's locale
    // is, after converting the end time to local time.
    const QString date = QLocale(QLocale::English, QLocale::UnitedStates)
                             .toString(end.toLocalTime(), QStringLiteral("MMMM d, yyyy 'at' h:mm AP"));
    // An em dash fills the Language pill when no summary exists.
    const QString language = summary ? summary->language : QStringLiteral("\u2014");

    // Airtime is measured in utterances, not in speaking time. Every utterance whose speaker is
    // not Me counts for them.
    const qsizetype me = std::count_if(transcript.cbegin(), transcript.cend(),
                                       [](const Utterance& u) { return u.speaker == Speaker::Me; });
    const qsizetype them = transcript.size() - me;
    const qsizetype total = me + them;
    // Taking the max with 1 avoids a division by zero on an empty transcript, which then shows 0%
    // for you and 100% for them. The cast truncates: with 1 of 3 utterances yours, 33.3 becomes 33
    // and theirs becomes 67, so the two always add up to 100.
    const int ownAirtime = static_cast<int>(static_cast<double>(me) / static_cast<double>(std::max<qsizetype>(total, 1)) * 100.0);
    const int theirAirtime = 100 - ownAirtime;
    // A side that spoke at all gets a bar of at least 6% so it stays visible. With 1 of 100
    // utterances, the figure reads 1% but the bar is 6 wide. A side with no utterances gets no
    // bar.
    const int myBar = std::max(ownAirtime, me > 0 ? 6 : 0);
    const int theirBar = std::max(theirAirtime, them > 0 ? 6 : 0);
    // These counts feed the scorecard and are 0 when no summary exists.
    const qsizetype strong = summary ? summary->userParticipation.strongMoments.size() : 0;
    const qsizetype missed = summary ? summary->userParticipation.missedOpportunities.size() : 0;

    // The missing-summary text is plain prose and is left unescaped. The model's verdict is
    // escaped because it is inserted as HTML.
    QString verdictText;
    if (!summary) {
        verdictText = QStringLiteral("Summary could not be generated. Re-run the session with an LLM key configured to "
                                     "see the full debrief.");
    } else if (summary->overall.isEmpty()) {
        verdictText = QStringLiteral("No verdict was generated for this session.");
    } else {
        verdictText = escape(summary->overall);
    }

    QString html;
    // Reserves room up front so the many appends below rarely have to regrow the string.
    html.reserve(32 * 1024);
    html += QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>");
    html += QString::fromUtf8(kStylesheet);
    html += QStringLiteral("</style></head>\n<body><main>\n");

    // The kicker text is fixed, and the brand mark shows the product name's first character.
    html += QStringLiteral("<header class=\"hero\"><div class=\"brand\"><span class=\"brand-mark\">%1</span>"
                           "<div class=\"brand-text\"><span class=\"brand-name\">%2</span>"
                           "<span class=\"brand-kicker\">Session debrief</span></div></div>")
                .arg(QString(QLatin1Char(kProductName[0])), QLatin1String(kProductName));
    html += QStringLiteral("<div class=\"meta\">") + pill(QStringLiteral("Duration"), duration) +
            pill(QStringLiteral("Language"), language) + pill(QStringLiteral("Model"), modelLabel) +
            pill(QStringLiteral("Date"), date) + QStringLiteral("</div>");
    // Only a missing summary switches the verdict to the warning colours. A summary whose verdict
    // is empty keeps the normal style and shows the placeholder text.
    html += QStringLiteral("<div class=\"%1\"><span class=\"verdict-label\">VERDICT</span><p class=\"verdict-text\">%2</p>"
                           "</div></header>\n")
                .arg(summary ? QStringLiteral("verdict") : QStringLiteral("verdict warn"), verdictText);

    // The story section appears only when the summary has a non-empty narrative.
    if (summary && !summary->narrative.isEmpty()) {
        html += sectionStart("mint", "The story") + QStringLiteral("<p class=\"narrative\">") +
                escape(summary->narrative) + QStringLiteral("</p></section>\n");
    }

    // The scorecard needs utterances, not a summary. Without a summary, its strong and missed
    // counts show 0.
    if (!transcript.isEmpty()) {
        html += sectionStart("mint", "Your scorecard");
        // The first figure is the total utterance count. The airtime figure is the truncated
        // percentage computed above.
        html += QStringLiteral("<div class=\"metrics\">") + metric("mv", QString::number(total), "utterances") +
                metric("mv", QString::number(ownAirtime) + QLatin1Char('%'), "your airtime") +
                metric("mv good", QString::number(strong), "strong moments") +
                metric("mv warn", QString::number(missed), "missed") + QStringLiteral("</div>");
        // Both bars close the airtime block and the section together.
        html += QStringLiteral("<div class=\"airtime\">") + airbarRow("YOU", "me", myBar, me, ownAirtime) +
                airbarRow("THEM", "them", theirBar, them, theirAirtime) + QStringLiteral("</div></section>\n");
    }

    // Every section from here on is built only from the summary's fields, and each one appears
    // only when its data is non-empty.
    if (summary) {
        const ParticipationFeedback& feedback = summary->userParticipation;
        if (!feedback.strongMoments.isEmpty()) {
            html += sectionStart("good", "What went well") +
                    feedbackList(feedback.strongMoments, "good", QStringLiteral("\u2713")) +
                    QStringLiteral("</section>\n");
        }
        if (!feedback.missedOpportunities.isEmpty()) {
            html += sectionStart("warn", "Where you could've gone further") +
                    feedbackList(feedback.missedOpportunities, "warn", QStringLiteral("\u2192")) +
                    QStringLiteral("</section>\n");
        }
        // Key moments keep the summary's order, and each quote is wrapped in curly quotes after
        // escaping.
        if (!summary->keyMoments.isEmpty()) {
            html += sectionStart("mint", "Key moments") + QStringLiteral("<div class=\"moments\">");
            for (const KeyMoment& moment : summary->keyMoments) {
                // The speaker is compared case-insensitively, so "me" and "Me" both count. Any
                // other value, including an empty one, is shown as THEM.
                const bool mine = moment.speaker.toUpper() == QLatin1String("ME");
                html += QStringLiteral("<div class=\"moment\"><span class=\"moment-badge %1\">%2</span>"
                                       "<div class=\"moment-body\"><div class=\"moment-quote\">\u201c%3\u201d</div>"
                                       "<div class=\"moment-sig\">%4</div></div></div>")
                            .arg(mine ? QStringLiteral("me") : QStringLiteral("them"),
                                 mine ? QStringLiteral("YOU") : QStringLiteral("THEM"), escape(moment.quote),
                                 escape(moment.significance));
            }
            html += QStringLiteral("</div></section>\n");
        }
        // The three-column grid appears when any of its lists has entries, and an empty column
        // shows its placeholder.
        if (!summary->topics.isEmpty() || !summary->decisions.isEmpty() || !summary->actionItems.isEmpty()) {
            html += sectionStart("mint", "What was discussed") + QStringLiteral("<div class=\"three-col\">") +
                    columnCard(QStringLiteral("Topics"), summary->topics) +
                    columnCard(QStringLiteral("Decisions"), summary->decisions) +
                    columnCard(QStringLiteral("Actions"), summary->actionItems) + QStringLiteral("</div></section>\n");
        }
        const SpeakerContributions& contributions = summary->contributions;
        // Both columns are drawn when either side has entries, so an empty side shows its fallback
        // sentence.
        if (!contributions.me.isEmpty() || !contributions.them.isEmpty()) {
            html += sectionStart("mint", "Who contributed what") + QStringLiteral("<div class=\"contribs\">") +
                    contributionColumn("me", "YOU", contributions.me, QStringLiteral("You stayed quiet this session.")) +
                    contributionColumn("them", "THEM", contributions.them,
                                       QStringLiteral("They didn't add much beyond filler.")) +
                    QStringLiteral("</div></section>\n");
        }
    }

    // The engine note is escaped. It closes the report after every section.
    html += QStringLiteral("<footer class=\"page-footer\"><span>Generated by %1 \u00b7 %2</span></footer>\n")
                .arg(QLatin1String(kProductName), escape(engineNote));
    html += QStringLiteral("</main></body></html>\n");
    return html;
}

} // namespace ostrevane
