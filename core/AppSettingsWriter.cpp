#include "core/AppSettingsWriter.h"

#include "core/AppSettingsFile.h"
#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace ostrevane {

AppSettingsWriter::AppSettingsWriter(QSettings& store, Timing timing)
    : QObject(&store), m_store(store), m_timing(timing), m_base(AppSettingsFile::values(store)),
      m_written(AppSettingsFile::readAtLaunch(store))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { write(Wait::Never); });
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
    write(Wait::ABoundedMoment);
}

bool AppSettingsWriter::atRest(const FileStamp& stamp)
{
    if (m_written && *m_written == stamp)
        return true;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto changedAgo = std::chrono::seconds(now.tv_sec - stamp.changed.tv_sec) +
                            std::chrono::nanoseconds(now.tv_nsec - stamp.changed.tv_nsec);
    if (changedAgo >= m_timing.settle)
        return true;
    // A time of change ahead of the clock (a file system of another machine) is judged by what was seen here.
    if (!m_seen || !(*m_seen == stamp)) {
        m_seen = stamp;
        m_seenFor.start();
        return false;
    }
    return std::chrono::milliseconds(m_seenFor.elapsed()) >= m_timing.settle;
}

void AppSettingsWriter::failed(const QString& path, const QString& reason)
{
    if (m_failing)
        return;
    m_failing = true;
    consoleLine(QStringLiteral("AppState"),
                QStringLiteral("settings could not be written to %1 (%2)").arg(QDir::toNativeSeparators(path), reason));
    emit writeFailed(path);
}

void AppSettingsWriter::write(Wait wait)
{
    m_timer.stop();
    // Also when no change was noted yet: one set a moment ago has not asked for its write yet. A store with
    // nothing new writes nothing.
    m_pending = false;
    // QSettings asks for its next write only once it has written: the store writes its private stand-in
    // (never the settings file) so that a change made straight into it is heard of again.
    m_store.sync();
    // A store kept away from an unusable file has its stand-in alone.
    if (!AppSettingsFile::hasFile(m_store))
        return;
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

    const auto later = [this](std::chrono::milliseconds delay) {
        m_pending = true;
        m_firstPending.start();
        m_timer.start(std::clamp(delay, std::chrono::milliseconds(10), m_timing.settle));
    };
    const QString settingsPath = AppSettingsFile::fileOf(m_store);
    QElapsedTimer waiting;
    waiting.start();
    int triesPastTheWait = 0;
    int linksMet = 0;
    QVariantMap merged;
    for (;;) {
        const bool waitedEnough = std::chrono::milliseconds(waiting.elapsed()) >= m_timing.longestWaitForFile;
        if (waitedEnough && ++triesPastTheWait > 5) {
            failed(settingsPath, QStringLiteral("it kept changing while it was written"));
            return;
        }
        // Found again at every write: a link may point elsewhere now, or a folder on the way be another's.
        // A folder removed while the program ran is made again, as the first launch made it.
        std::variant<TrustedPath::Found, TrustedPath::Refused> way =
            TrustedPath::walk(settingsPath, {.makeFolders = true});
        if (const TrustedPath::Refused* refused = std::get_if<TrustedPath::Refused>(&way)) {
            // Named as the user knows it: the file a link there points to.
            failed(PrivateFiles::resolveLinks(settingsPath).value_or(settingsPath), refused->description);
            return;
        }
        const TrustedPath::Found& found = std::get<TrustedPath::Found>(way);
        const QString path = found.path();
        // Read again at every write: what another program put in the file since is kept for every key the
        // program left alone.
        const AppSettingsFile::Contents file = AppSettingsFile::read(found.folder.get(), found.name, path);
        if (file.becameLink && ++linksMet < 5)
            continue;
        if (file.problem) {
            failed(path, file.copyFailure.value_or(*file.problem));
            return;
        }
        const bool rest = file.steady && (!file.exists || atRest(file.stamp));
        if (!rest && !waitedEnough) {
            if (wait == Wait::Never) {
                later(m_timing.settle / 2);
                return;
            }
            QThread::msleep(10);
            continue;
        }
        // Past the wait, the file is written as it stands, with nothing of the program's dropped for it.
        merged = AppSettingsFile::merged(file.values, current, changed, rest);
        const QByteArray bytes = AppSettingsFile::iniBytes(merged);
        if (bytes == file.bytes)
            break;
        std::variant<PrivateFiles::NewFile, PrivateFiles::WriteError> written =
            PrivateFiles::NewFile::write(found.folder.get(), found.name, path, bytes);
        if (const PrivateFiles::WriteError* error = std::get_if<PrivateFiles::WriteError>(&written)) {
            failed(path, error->reason);
            return;
        }
        // Put in place only over the very file that was read, in the folder still found at the settings
        // path: a save that came meanwhile is read and merged first.
        if (!stillInPlace(settingsPath, found, file)) {
            if (wait == Wait::Never) {
                later(m_timing.settle / 2);
                return;
            }
            continue;
        }
        if (const std::optional<PrivateFiles::WriteError> error = std::get<PrivateFiles::NewFile>(written).commit()) {
            failed(path, error->reason);
            return;
        }
        struct stat info {};
        if (::fstatat(found.folder.get(), found.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            m_written = FileStamp::of(info);
        break;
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
    m_firstPending.invalidate();
    if (m_failing) {
        m_failing = false;
        emit writeRecovered();
    }
}

bool AppSettingsWriter::stillInPlace(const QString& settingsPath, const TrustedPath::Found& found,
                                     const AppSettingsFile::Contents& read)
{
    struct stat now {};
    const bool there =
        ::fstatat(found.folder.get(), found.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (read.exists ? !(there && FileStamp::of(now) == read.stamp) : there)
        return false;
    const std::variant<TrustedPath::Found, TrustedPath::Refused> again = TrustedPath::walk(settingsPath);
    const TrustedPath::Found* same = std::get_if<TrustedPath::Found>(&again);
    struct stat folder {};
    struct stat folderNow {};
    return same && same->name == found.name && ::fstat(found.folder.get(), &folder) == 0 &&
           ::fstat(same->folder.get(), &folderNow) == 0 && folder.st_dev == folderNow.st_dev &&
           folder.st_ino == folderNow.st_ino;
}

} // namespace ostrevane
