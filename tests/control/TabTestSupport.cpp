#include "tests/control/TabTestSupport.h"

#include "model/SessionModels.h"
#include "model/SessionSummary.h"
#include "ui/DarkPalette.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QVBoxLayout>

#include <algorithm>

#include <gtest/gtest.h>

namespace ostrevane::test {

// The 20 px margins leave the tab the host's width less 40, e.g. 600 of the default 640 px; the
// layout reparents the tab to the host, which then owns it.
std::unique_ptr<QWidget> hostTab(QWidget* tab, int widthPx)
{
    auto host = std::make_unique<QWidget>();
    DarkPalette::apply(host.get());
    host->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(tab);
    host->setFixedWidth(widthPx);
    host->show();
    QApplication::processEvents();
    return host;
}

QString saveGrab(QWidget* widget, const QString& name)
{
    QApplication::processEvents();
    widget->adjustSize();
    // Wrapped labels need the height for the actual width, which adjustSize does not ask for.
    if (widget->hasHeightForWidth())
        widget->resize(widget->width(), std::max(widget->height(), widget->heightForWidth(widget->width())));
    QApplication::processEvents();
    // OSTREVANE_BUILD_DIR when set, else the system temp folder; mkpath is a no-op when the folder
    // exists.
    const QString folder = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/tab-grabs");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path));
    return path;
}

QString writeSession(const SessionStore& store, const QDateTime& startedAt, int lines, int cues,
                     std::optional<QString> verdict, const QStringList& topics, int lengthSeconds)
{
    QList<Utterance> transcript;
    // Lines alternate Me for even i and Them for odd i, one second apart from startedAt.
    for (int i = 0; i < lines; ++i)
        transcript.append(Utterance::make(i % 2 ? Speaker::Them : Speaker::Me, QStringLiteral("Line %1").arg(i),
                                          startedAt.addSecs(i)));
    QList<Suggestion> suggestions;
    for (int i = 0; i < cues; ++i)
        suggestions.prepend(Suggestion::make(CueKind::Question, QStringLiteral("Cue %1").arg(i), std::nullopt,
                                             startedAt.addSecs(i)));
    std::optional<SessionSummary> summary;
    if (verdict) {
        summary.emplace();
        summary->overall = *verdict;
        summary->topics = topics;
    }
    const std::optional<QString> path =
        store.save(startedAt, transcript, suggestions, {}, summary, startedAt.addSecs(lengthSeconds));
    EXPECT_TRUE(path.has_value());
    return path.value_or(QString());
}

void touch(const QString& path)
{
    QFile file(path);
    // WriteOnly truncates an existing file, so it ends as the nine header bytes alone.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
}

} // namespace ostrevane::test
