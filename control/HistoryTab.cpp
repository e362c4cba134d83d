#include "control/HistoryTab.h"

#include "core/AppState.h"
#include "core/SessionController.h"
#include "platform/Clock.h"
#include "platform/DesktopServices.h"
#include "records/SessionStore.h"
#include "ui/Bindings.h"
#include "ui/Card.h"
#include "ui/DurationLabel.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/SoftButton.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// Medium date and short time in the user's locale; today and yesterday by name.
QString rowDate(const QDateTime& startedAt, const QDateTime& now)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = startedAt.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    QString date;
    if (day == today)
        date = QStringLiteral("Today");
    else if (day == today.addDays(-1))
        date = QStringLiteral("Yesterday");
    else
        date = locale.toString(day, QStringLiteral("MMM d, yyyy"));
    // Some locales' short time keeps the seconds; the row shows hours and minutes.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QStringLiteral(":ss"));
    return date + QStringLiteral(" at ") + locale.toString(local.time(), timeFormat);
}

} // namespace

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
    auto* openFolder = new SoftButton(QStringLiteral("folder"), QStringLiteral("Open folder"));
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolder, &SoftButton::clicked, this, [this] {
        if (const std::optional<QString> folder = m_state.sessionStore().sessionsDirectory())
            m_state.desktop().revealFile(*folder);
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

    auto* rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(14);
    root->addWidget(rows);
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
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    m_emptyState->setVisible(m_records.isEmpty());
    emit recordsLoaded();
    addRows(m_rowsGeneration);
}

void HistoryTab::addRows(int generation)
{
    // A few rows per turn of the event loop, so a full history never holds the window up.
    if (generation != m_rowsGeneration)
        return;
    constexpr int kRowsPerTurn = 3;
    const int end = std::min<int>(m_shownRows + kRowsPerTurn, int(m_records.size()));
    for (; m_shownRows < end; ++m_shownRows)
        m_rows->addWidget(makeRow(m_records[m_shownRows]));
    if (m_shownRows < m_records.size())
        QTimer::singleShot(0, this, [this, generation] { addRows(generation); });
    else
        emit rowsShown();
}

QWidget* HistoryTab::makeRow(const SessionRecord& record)
{
    auto* card = new Card(14);
    card->setObjectName(QStringLiteral("historyRow"));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);

    auto* info = new QVBoxLayout;
    info->setSpacing(5);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* date = new PlainLabel(rowDate(record.startedAt, m_state.clock().wallNow()), Fonts::make(13, Fonts::Semibold));
    date->setObjectName(QStringLiteral("rowDate"));
    first->addWidget(date);
    auto* stats = new PlainLabel(statisticsText(record), Fonts::make(11, Fonts::Regular, FontDesign::Monospaced),
                                 Tone::secondary());
    stats->setObjectName(QStringLiteral("rowStatistics"));
    first->addWidget(stats);
    first->addStretch(1);
    info->addLayout(first);

    QLabel* verdict;
    if (!record.verdict.isEmpty()) {
        verdict = new PlainLabel(record.verdict, Fonts::make(12), Tone::secondary(), nullptr, {.wrap = true});
        // At most two lines, never squeezed.
        verdict->setMaximumHeight(2 * verdict->fontMetrics().lineSpacing() + 1);
        verdict->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        verdict = new PlainLabel(QStringLiteral("No debrief was generated for this session."), Fonts::make(12),
                                 Tone::secondary(0.7));
    }
    verdict->setObjectName(QStringLiteral("rowVerdict"));
    info->addWidget(verdict);
    if (!record.topics.isEmpty()) {
        auto* topics = new PlainLabel(topicsText(record.topics), Fonts::make(10.5), Tone::secondary(0.8));
        topics->setObjectName(QStringLiteral("rowTopics"));
        info->addWidget(topics);
    }
    info->addStretch(1);
    row->addLayout(info, 1);
    row->addSpacing(8);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(6);
    actions->setAlignment(Qt::AlignTop | Qt::AlignRight);
    if (record.pdfPath) {
        auto* openPDF = new SoftButton(QStringLiteral("doc.richtext"), QStringLiteral("Open PDF"), Theme::green());
        openPDF->setObjectName(QStringLiteral("openPDFButton"));
        const QString pdf = *record.pdfPath;
        connect(openPDF, &SoftButton::clicked, this, [this, pdf] { m_state.desktop().openFile(pdf); });
        actions->addWidget(openPDF, 0, Qt::AlignRight);
    }
    auto* showFile = new SoftButton(QStringLiteral("magnifyingglass"), QStringLiteral("Show file"));
    showFile->setObjectName(QStringLiteral("showFileButton"));
    const QString shown = record.pdfPath.value_or(record.jsonPath);
    connect(showFile, &SoftButton::clicked, this, [this, shown] { m_state.desktop().revealFile(shown); });
    actions->addWidget(showFile, 0, Qt::AlignRight);
    row->addLayout(actions);
    card->contentLayout()->addLayout(row);
    return card;
}

void HistoryTab::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        m_colors.apply(palette());
    QWidget::changeEvent(event);
}

} // namespace ostrevane
