#include "control/HistoryTab.h"
#include "control/RowStack.h"

#include "core/AppState.h"
#include "core/SessionController.h"
#include "platform/Clock.h"
#include "platform/DesktopServices.h"
#include "records/SessionStore.h"
#include "ui/Bindings.h"
#include "ui/Card.h"
#include "ui/DurationLabel.h"
#include "ui/DarkPalette.h"
#include "ui/FileNotOpenedNotice.h"
#include "ui/Fonts.h"
#include "ui/LineClampLabel.h"
#include "ui/PlainLabel.h"
#include "ui/ChipButton.h"
#include "ui/SplitRowLayout.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// The locale's long date without its weekday, with the month's short name: "Dec 11, 2026", "11. Dez. 2026",
// "11 déc. 2026" (Qt has no medium format of its own).
QString mediumDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression leadingWeekday(QStringLiteral("^d{3,4}[\\s,.]*"));
    static const QRegularExpression trailingWeekday(QStringLiteral("[\\s,]*d{3,4}$"));
    format.remove(leadingWeekday);
    format.remove(trailingWeekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}

} // namespace

QString HistoryTab::dateText(const QDateTime& startedAt, const QDateTime& now, const QLocale& locale)
{
    const QDateTime local = startedAt.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    // Some locales' short time keeps the seconds; the row shows hours and minutes.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QStringLiteral(":ss"));
    const QString time = locale.toString(local.time(), timeFormat);
    const QString date = locale.toString(day, mediumDateFormat(locale));
    // Qt knows no locale's words for today and yesterday: the program's English ones only go with an English
    // date, so a row never mixes two languages.
    const bool english = locale.language() == QLocale::English || locale.language() == QLocale::C;
    if (!english)
        return date + QStringLiteral(", ") + time;
    if (day == today)
        return QStringLiteral("Today at ") + time;
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday at ") + time;
    return date + QStringLiteral(" at ") + time;
}

QString HistoryTab::statisticsText(const SessionRecord& record)
{
    const double seconds = std::max<qint64>(0, record.startedAt.secsTo(record.endedAt));
    return durationLabel(seconds) + QStringLiteral(" · ") + QString::number(record.utteranceCount) +
           QStringLiteral(" lines · ") + QString::number(record.cueCount) + QStringLiteral(" cue") +
           (record.cueCount == 1 ? QString() : QStringLiteral("s"));
}

QString HistoryTab::topicsText(const QStringList& topics)
{
    return topics.mid(0, 3).join(QStringLiteral("  ·  "));
}

HistoryTab::HistoryTab(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(
        new PlainLabel(QStringLiteral("Past sessions"), Fonts::make(17, Fonts::Bold, FontDesign::Rounded)));
    titles->addWidget(new PlainLabel(QStringLiteral("Everything stays on this computer — a JSON transcript and a PDF "
                                                    "debrief per session."),
                                     Fonts::make(12.5), Tone::secondary(), nullptr, {.wrap = true}));
    header->addLayout(titles, 1);
    auto* openFolder = new ChipButton(QStringLiteral("folder"), QStringLiteral("Open folder"));
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolder, &ChipButton::clicked, this, [this] {
        if (const std::optional<QString> folder = m_state.sessionStore().sessionsDirectory())
            m_state.desktop().revealFile(*folder, whereItIs());
    });
    header->addWidget(openFolder, 0, Qt::AlignTop);
    root->addLayout(header);

    auto* empty = new Card(28);
    empty->setObjectName(QStringLiteral("emptyState"));
    QVBoxLayout* emptyStack = empty->contentLayout();
    emptyStack->setSpacing(6);
    auto* symbol = new SymbolLabel(QStringLiteral("clock.arrow.circlepath"), 24);
    m_colors.add(symbol, TabColors::secondary(0.6));
    emptyStack->addWidget(symbol, 0, Qt::AlignHCenter);
    emptyStack->addWidget(new PlainLabel(QStringLiteral("No sessions yet"), Fonts::make(13, Fonts::Semibold)), 0,
                          Qt::AlignHCenter);
    emptyStack->addWidget(new PlainLabel(QStringLiteral("Your first debrief shows up here as soon as you stop a "
                                                        "session."),
                                         Fonts::make(12), Tone::secondary()),
                          0, Qt::AlignHCenter);
    empty->hide();
    m_emptyState = empty;
    root->addWidget(empty);

    auto* rowsHost = new QWidget;
    m_rowsHost = new QVBoxLayout(rowsHost);
    m_rowsHost->setContentsMargins(0, 0, 0, 0);
    m_rowsHost->setSpacing(0);
    root->addWidget(rowsHost);
    root->addStretch(1);

    // Runs now and after every report saved (the property is cleared when a session starts).
    Bindings::subscribe(state.session(), this, &SessionController::lastSavedPDFChanged,
                        &SessionController::lastSavedPDF, [this](const auto&) { reload(); });
    m_colors.apply(palette());
}

void HistoryTab::reload()
{
    runListing(QPointer<HistoryTab>(this), &m_state, ++m_generation);
}

QCoro::Task<> HistoryTab::runListing(QPointer<HistoryTab> tab, AppState* state, int generation)
{
    QList<SessionRecord> records = co_await state->sessionStore().listRecords(SessionStore::kHistoryLimit);
    // The tab may be gone, and a newer listing may have delivered first: an older one never replaces it.
    if (!tab || generation < tab->m_deliveredGeneration)
        co_return;
    tab->m_deliveredGeneration = generation;
    tab->showRecords(std::move(records));
}

void HistoryTab::showRecords(QList<SessionRecord> records)
{
    m_records = std::move(records);
    m_loaded = true;
    m_shownRows = 0;
    ++m_rowsGeneration;
    if (m_list) {
        m_rowsHost->removeWidget(m_list);
        m_list->hide();
        m_list->deleteLater();
    }
    m_list = new RowStack(14);
    m_list->setObjectName(QStringLiteral("historyRows"));
    m_rowsHost->addWidget(m_list);
    m_emptyState->setVisible(m_records.isEmpty());
    emit recordsLoaded();
    addRows(m_rowsGeneration);
}

void HistoryTab::addRows(int generation)
{
    // A few rows per turn of the event loop, so a full history never holds the window up; the stack measures
    // only the rows it is given, so each turn costs its own rows, however many came before.
    if (generation != m_rowsGeneration)
        return;
    constexpr int kRowsPerTurn = 4;
    const int end = std::min<int>(m_shownRows + kRowsPerTurn, int(m_records.size()));
    for (; m_shownRows < end; ++m_shownRows)
        m_list->append(makeRow(m_records[m_shownRows]));
    if (m_shownRows < m_records.size())
        QTimer::singleShot(0, this, [this, generation] { addRows(generation); });
    else
        emit rowsShown();
}

QWidget* HistoryTab::makeRow(const SessionRecord& record)
{
    const bool dark = DarkPalette::isDark(palette());
    auto* card = new Card(14);
    card->setObjectName(QStringLiteral("historyRow"));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);

    auto* info = new QVBoxLayout;
    info->setSpacing(5);
    // The date, then the statistics beside it, or under it when the row is narrow.
    auto* first = new QWidget(card);
    auto* firstLine = new SplitRowLayout(first);
    firstLine->setVerticalSpacing(3);
    auto* date = new LineClampLabel(dateText(record.startedAt, m_state.clock().wallNow(), QLocale()), 1, first);
    date->setObjectName(QStringLiteral("rowDate"));
    date->setFont(Fonts::make(13, Fonts::Semibold));
    auto* stats = new LineClampLabel(statisticsText(record), 1, first);
    stats->setObjectName(QStringLiteral("rowStatistics"));
    stats->setFont(Fonts::make(11, Fonts::Regular, FontDesign::Monospaced));
    stats->setTone(Tone::secondary());
    firstLine->setParts(date, stats);
    // Beside the date, the statistics keep to its left rather than the row's far edge.
    auto* firstRow = new QHBoxLayout;
    firstRow->addWidget(first);
    firstRow->addStretch(1);
    info->addLayout(firstRow);

    LineClampLabel* verdict;
    if (!record.verdict.isEmpty()) {
        // At most two whole lines; the rest is on hover.
        verdict = new LineClampLabel(record.verdict, 2, card);
        verdict->setTone(Tone::secondary());
    } else {
        verdict = new LineClampLabel(QStringLiteral("No debrief was generated for this session."), 2, card);
        verdict->setTone(Tone::secondary(0.7));
    }
    verdict->setFont(Fonts::make(12));
    verdict->setObjectName(QStringLiteral("rowVerdict"));
    info->addWidget(verdict);
    if (!record.topics.isEmpty()) {
        auto* topics = new LineClampLabel(topicsText(record.topics), 1, card);
        topics->setObjectName(QStringLiteral("rowTopics"));
        topics->setFont(Fonts::make(10.5));
        topics->setTone(Tone::secondary(0.8));
        info->addWidget(topics);
    }
    info->addStretch(1);
    row->addLayout(info, 1);
    row->addSpacing(8);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(6);
    actions->setAlignment(Qt::AlignTop | Qt::AlignRight);
    if (record.pdfPath) {
        auto* openPDF =
            new ChipButton(QStringLiteral("doc.richtext"), QStringLiteral("Open PDF"), Theme::readableGreen(dark));
        openPDF->setObjectName(QStringLiteral("openPDFButton"));
        const QString pdf = *record.pdfPath;
        connect(openPDF, &ChipButton::clicked, this, [this, pdf] { m_state.desktop().openFile(pdf, whereItIs()); });
        actions->addWidget(openPDF, 0, Qt::AlignRight);
    }
    auto* showFile = new ChipButton(QStringLiteral("magnifyingglass"), QStringLiteral("Show file"));
    showFile->setObjectName(QStringLiteral("showFileButton"));
    const QString shown = record.pdfPath.value_or(record.jsonPath);
    connect(showFile, &ChipButton::clicked, this, [this, shown] { m_state.desktop().revealFile(shown, whereItIs()); });
    actions->addWidget(showFile, 0, Qt::AlignRight);
    row->addLayout(actions);
    card->contentLayout()->addLayout(row);
    return card;
}

DesktopServices::NotOpened HistoryTab::whereItIs()
{
    // Without a program to open it, the user is at least told where it is: the file, or the folder that
    // showing the file fell back to.
    const QPointer<HistoryTab> self(this);
    return [self](const QString& path) {
        if (self)
            FileNotOpenedNotice::show(self, path, self->m_state.desktop());
    };
}

void HistoryTab::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        m_colors.apply(palette());
        const QColor green = Theme::readableGreen(DarkPalette::isDark(palette()));
        for (ChipButton* button : findChildren<ChipButton*>(QStringLiteral("openPDFButton")))
            button->setTint(green);
    }
    QWidget::changeEvent(event);
}

} // namespace ostrevane
