#pragma once

#include "control/TabColors.h"
#include "platform/DesktopServices.h"
#include "records/SessionRecord.h"

#include <QCoroTask>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace ostrevane {

class AppState;
class RowStack;

// The list of past sessions, newest first, with their reports. The listing is read off the GUI thread when
// the tab is made and again whenever a new report was saved.
class HistoryTab : public QWidget {
    Q_OBJECT

public:
    explicit HistoryTab(AppState& state, QWidget* parent = nullptr);

    const QList<SessionRecord>& records() const { return m_records; }
    bool loaded() const { return m_loaded; }
    // How many of the records have their row on screen yet (rows are added a few at a time).
    int shownRows() const { return m_shownRows; }

    // The statistics line of a row: "12m 03s · 40 lines · 1 cue".
    static QString statisticsText(const SessionRecord& record);
    // The topics line: the first three, joined.
    static QString topicsText(const QStringList& topics);
    // When a session started: "Today at 09:41", "Dec 11, 2026 at 23:54"; in a language other than English
    // the locale's own date and time without words for the day ("11. Dez. 2026, 23:54").
    static QString dateText(const QDateTime& startedAt, const QDateTime& now, const QLocale& locale);

signals:
    // A listing delivered its rows.
    void recordsLoaded();
    // Every record of the last listing has its row.
    void rowsShown();

protected:
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<> runListing(QPointer<HistoryTab> tab, AppState* state, int generation);
    void reload();
    void showRecords(QList<SessionRecord> records);
    void addRows(int generation);
    QWidget* makeRow(const SessionRecord& record);
    // What a click does when the desktop cannot open a file or folder: the notice of where that one is.
    DesktopServices::NotOpened whereItIs();

    AppState& m_state;
    TabColors m_colors;
    QList<SessionRecord> m_records;
    bool m_loaded = false;
    int m_generation = 0;
    int m_deliveredGeneration = 0;
    int m_rowsGeneration = 0;
    int m_shownRows = 0;
    QVBoxLayout* m_rowsHost = nullptr;
    QPointer<RowStack> m_list;
    QWidget* m_emptyState = nullptr;
};

} // namespace ostrevane
