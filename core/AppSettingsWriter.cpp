#include "core/AppSettingsWriter.h"

#include "core/AppSettingsFile.h"
#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

#include <algorithm>

namespace ostrevane {

AppSettingsWriter::AppSettingsWriter(QSettings& store, Timing timing)
    : QObject(&store), m_store(store), m_timing(timing), m_written(AppSettingsFile::iniBytes(store))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AppSettingsWriter::flush);
    // QSettings asks itself to write on the next loop pass after a change; that request now starts the wait.
    m_store.installEventFilter(this);
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &AppSettingsWriter::flush);
}

AppSettingsWriter* AppSettingsWriter::attach(QSettings& store, Timing timing)
{
    if (AppSettingsWriter* existing = of(store))
        return existing;
    return new AppSettingsWriter(store, timing);
}

AppSettingsWriter* AppSettingsWriter::of(QSettings& store)
{
    return store.findChild<AppSettingsWriter*>(QString(), Qt::FindDirectChildrenOnly);
}

void AppSettingsWriter::noteChange(QSettings& store)
{
    if (AppSettingsWriter* writer = of(store))
        writer->noteChange();
}

void AppSettingsWriter::noteChange()
{
    if (!m_pending) {
        m_pending = true;
        m_firstPending.start();
    }
    const auto waited = std::chrono::milliseconds(m_firstPending.elapsed());
    m_timer.start(std::clamp(m_timing.longest - waited, std::chrono::milliseconds(0), m_timing.quiet));
}

bool AppSettingsWriter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_store && event->type() == QEvent::UpdateRequest) {
        // A change that did not come through noteChange (a panel's frame): it starts a wait of its own but
        // does not lengthen one that runs.
        if (!m_pending)
            noteChange();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppSettingsWriter::flush()
{
    m_timer.stop();
    // Also when no change was noted yet: one set a moment ago has not asked for its write yet. A store with
    // nothing new writes nothing.
    m_pending = false;
    // QSettings asks for its next write only once it has written: the store writes its private stand-in
    // (never the settings file) so that a change made straight into it is heard of again.
    m_store.sync();
    const QByteArray bytes = AppSettingsFile::iniBytes(m_store);
    if (bytes == m_written)
        return;
    const QString path = AppSettingsFile::fileOf(m_store);
    // A folder removed while the program ran is made again, as the first write made it.
    std::optional<QString> problem = PrivateFiles::ensureFolder(QFileInfo(path).absolutePath());
    bool replacedLink = false;
    if (!problem)
        problem = PrivateFiles::write(path, bytes, &replacedLink);
    if (problem) {
        if (!m_failing) {
            m_failing = true;
            QString reason = *problem;
            const QString prefix = path + QStringLiteral(" cannot be written: ");
            if (reason.startsWith(prefix))
                reason = reason.mid(prefix.size());
            consoleLine(QStringLiteral("AppState"), QStringLiteral("settings could not be written to %1 (%2)")
                                                        .arg(QDir::toNativeSeparators(path), reason));
            emit writeFailed(path);
        }
        return;
    }
    m_written = bytes;
    if (replacedLink)
        consoleLine(QStringLiteral("AppState"),
                    QStringLiteral("%1 was a symbolic link: replaced by a file of its own; what it pointed to was not "
                                   "written")
                        .arg(QDir::toNativeSeparators(path)));
    if (m_failing) {
        m_failing = false;
        emit writeRecovered();
    }
}

} // namespace ostrevane
