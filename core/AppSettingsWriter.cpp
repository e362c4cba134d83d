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
#include <utility>

namespace ostrevane {

AppSettingsWriter::AppSettingsWriter(QSettings& store, Timing timing)
    : QObject(&store), m_store(store), m_timing(timing), m_base(AppSettingsFile::values(store))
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

void AppSettingsWriter::noteChange(QSettings& store, const QString& key)
{
    if (AppSettingsWriter* writer = of(store))
        writer->noteChange(key);
}

void AppSettingsWriter::noteChange(const QString& key)
{
    m_assigned.insert(key);
    noteChange();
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
    const QVariantMap current = AppSettingsFile::values(m_store);
    QSet<QString> changed = m_assigned;
    for (auto value = current.cbegin(); value != current.cend(); ++value) {
        const auto before = m_base.constFind(value.key());
        if (before == m_base.cend() || before.value() != value.value())
            changed.insert(value.key());
    }
    for (auto before = m_base.cbegin(); before != m_base.cend(); ++before) {
        if (!current.contains(before.key()))
            changed.insert(before.key());
    }
    if (changed.isEmpty())
        return;

    const AppSettingsFile::Target target = AppSettingsFile::writeTarget(AppSettingsFile::fileOf(m_store));
    std::optional<QString> reason = target.problem;
    // A folder removed while the program ran is made again, as the first write made it; the folder a link
    // points into is the user's own to make.
    if (!reason && !target.linked)
        reason = PrivateFiles::ensureFolder(QFileInfo(target.path).absolutePath());
    // Read again at every write: what another program put in the file since is kept for every key the
    // program left alone.
    AppSettingsFile::Contents file;
    if (!reason) {
        file = AppSettingsFile::read(target.path);
        reason = file.problem;
    }
    QVariantMap merged = file.values;
    if (!reason) {
        for (const QString& key : std::as_const(changed)) {
            const auto value = current.constFind(key);
            if (value != current.cend())
                merged.insert(key, value.value());
            else
                merged.remove(key);
        }
        const QByteArray bytes = AppSettingsFile::iniBytes(merged);
        if (bytes != file.bytes) {
            if (const std::optional<PrivateFiles::WriteError> error = PrivateFiles::writeChecked(target.path, bytes))
                reason = error->reason;
        }
    }
    if (reason) {
        if (!m_failing) {
            m_failing = true;
            consoleLine(QStringLiteral("AppState"), QStringLiteral("settings could not be written to %1 (%2)")
                                                        .arg(QDir::toNativeSeparators(target.path), *reason));
            emit writeFailed(target.path);
        }
        return;
    }
    // The store holds what the file now holds, as QSettings' own store did after a write; a value that
    // reads the same in the file (a Boolean the program set, read back as text) is left as it is.
    for (auto value = merged.cbegin(); value != merged.cend(); ++value) {
        if (changed.contains(value.key()))
            continue;
        const auto held = current.constFind(value.key());
        if (held == current.cend() ||
            AppSettingsFile::iniValue(held.value()) != AppSettingsFile::iniValue(value.value()))
            m_store.setValue(value.key(), value.value());
    }
    for (auto held = current.cbegin(); held != current.cend(); ++held) {
        if (!merged.contains(held.key()))
            m_store.remove(held.key());
    }
    m_base = AppSettingsFile::values(m_store);
    m_assigned.clear();
    if (m_failing) {
        m_failing = false;
        emit writeRecovered();
    }
}

} // namespace ostrevane
