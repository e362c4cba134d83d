#include "core/AppSettingsWriter.h"

#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

#include <algorithm>

namespace ostrevane {

AppSettingsWriter::AppSettingsWriter(QSettings& store, Timing timing) : QObject(&store), m_store(store), m_timing(timing)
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
    const QFileInfo before(m_store.fileName());
    const QDateTime writtenBefore = before.exists() ? before.lastModified() : QDateTime();
    m_store.sync();
    bool failed = m_store.status() == QSettings::AccessError;
    if (failed && m_failing) {
        // QSettings keeps the first error it met for good: a later write that went through shows only on
        // disk, as a file written anew.
        const QFileInfo after(m_store.fileName());
        failed = !after.exists() || after.lastModified() == writtenBefore;
    }
    if (failed) {
        if (!m_failing) {
            m_failing = true;
            consoleLine(QStringLiteral("AppState"),
                        QStringLiteral("settings could not be written to ") + QDir::toNativeSeparators(m_store.fileName()));
            emit writeFailed(m_store.fileName());
        }
    } else {
        if (m_failing) {
            m_failing = false;
            emit writeRecovered();
        }
        // A file that was gone (removed while the program ran) comes back with QSettings' default mode.
        PrivateFiles::tightenFile(m_store.fileName());
    }
}

} // namespace ostrevane
