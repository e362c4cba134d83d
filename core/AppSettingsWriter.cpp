#include "core/AppSettingsWriter.h"

#include "core/AppSettingsFile.h"
#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace ostrevane {

namespace {

// Between two tries at quit while another program saves the file.
constexpr std::chrono::milliseconds kBetweenTries{20};
// Past the wait, a file that changes between its read and the rename is read and merged again this often.
constexpr int kTriesPastTheWait = 3;

} // namespace

AppSettingsWriter::AppSettingsWriter(QSettings& store, Timing timing)
    : QObject(&store), m_store(store), m_timing(timing), m_base(AppSettingsFile::values(store)),
      m_written(AppSettingsFile::readAtLaunch(store))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { write(Wait::Never); });
    // One write at a time, on a thread of the writer's own, so that reading, merging and syncing a file of
    // any size the program accepts never holds the loop.
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
    connect(&m_flightWatcher, &QFutureWatcher<Attempt>::finished, this, &AppSettingsWriter::flightEnded);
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
    m_waitSpent = false;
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
    // A write in flight is taken up first; what came since is written with the rest.
    flightEnded();
    write(Wait::ABoundedMoment);
}

bool AppSettingsWriter::atRest(const FileStamp& stamp, const Job& job, const Timing& timing,
                               std::optional<Seen>& seen)
{
    if (job.written && *job.written == stamp)
        return true;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto changedAgo = std::chrono::seconds(now.tv_sec - stamp.changed.tv_sec) +
                            std::chrono::nanoseconds(now.tv_nsec - stamp.changed.tv_nsec);
    if (changedAgo >= timing.settle)
        return true;
    // A time of change ahead of the clock (a file system of another machine) is judged by what was seen here.
    const auto steadyNow = std::chrono::steady_clock::now();
    if (!seen || !(seen->stamp == stamp)) {
        seen = Seen{stamp, steadyNow};
        return false;
    }
    return steadyNow - seen->since >= timing.settle;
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

std::optional<AppSettingsWriter::Job> AppSettingsWriter::nextJob()
{
    // QSettings asks for its next write only once it has written: the store writes its private stand-in
    // (never the settings file) so that a change made straight into it is heard of again.
    m_store.sync();
    // A store kept away from an unusable file has its stand-in alone.
    if (!AppSettingsFile::hasFile(m_store))
        return std::nullopt;
    Job job{AppSettingsFile::fileOf(m_store), AppSettingsFile::values(m_store), {}, m_assigned, m_base,
            m_written, m_seen};
    job.changed = AppSettingsFile::changedKeys(m_base, job.program, m_assigned);
    if (job.changed.isEmpty())
        return std::nullopt;
    // Set again from here on, a key is noted anew.
    m_assigned.clear();
    return job;
}

void AppSettingsWriter::write(Wait wait)
{
    m_timer.stop();
    // Also when no change was noted yet: one set a moment ago has not asked for its write yet. A store with
    // nothing new writes nothing.
    m_pending = false;
    if (wait == Wait::Never) {
        // Taken up again when the one in flight lands.
        if (m_inFlight) {
            m_pending = true;
            return;
        }
        std::optional<Job> job = nextJob();
        if (!job)
            return;
        m_flightJob = std::move(*job);
        m_inFlight = true;
        m_flight = QtConcurrent::run(&m_thread, [job = m_flightJob, timing = m_timing] {
            return attempt(job, timing, false);
        });
        m_flightWatcher.setFuture(m_flight);
        return;
    }

    std::optional<Job> job = nextJob();
    if (!job)
        return;
    // At quit the file is waited for once, then written as it stands; only a change of the file between
    // its read and the rename is tried again, a few times.
    const std::chrono::milliseconds waitFor = m_waitSpent ? std::chrono::milliseconds(0) : m_timing.longestWaitForFile;
    QElapsedTimer waiting;
    waiting.start();
    for (int triesPastTheWait = 0;;) {
        const bool lastChance = std::chrono::milliseconds(waiting.elapsed()) >= waitFor;
        const Attempt tried = attempt(*job, m_timing, lastChance);
        job->seen = tried.seen;
        if (tried.written)
            job->written = tried.written;
        const bool again =
            tried.outcome == Attempt::Outcome::Wait || tried.outcome == Attempt::Outcome::ReadAgain;
        if (!again || (lastChance && ++triesPastTheWait >= kTriesPastTheWait)) {
            m_waitSpent = again;
            landed(*job, again ? Attempt{Attempt::Outcome::Failed, {}, job->settingsPath,
                                         QStringLiteral("it kept changing while it was written"), {}, tried.seen}
                               : tried);
            return;
        }
        std::this_thread::sleep_for(kBetweenTries);
    }
}

void AppSettingsWriter::flightEnded()
{
    if (!m_inFlight)
        return;
    const Attempt tried = m_flight.result();
    m_inFlight = false;
    m_flight = QFuture<Attempt>();
    landed(m_flightJob, tried);
    m_flightJob = Job();
    // Changes made while it was in flight wait for their own write.
    if (m_pending && !m_timer.isActive())
        m_timer.start(0);
}

void AppSettingsWriter::landed(const Job& job, const Attempt& tried)
{
    m_seen = tried.seen;
    if (tried.written)
        m_written = tried.written;
    switch (tried.outcome) {
    case Attempt::Outcome::Written:
    case Attempt::Outcome::NothingToWrite:
        settled(job, tried.merged);
        return;
    case Attempt::Outcome::Failed:
        m_assigned.unite(job.assigned);
        failed(tried.path, tried.reason);
        return;
    case Attempt::Outcome::Wait:
    case Attempt::Outcome::ReadAgain:
        m_assigned.unite(job.assigned);
        writeLater();
        return;
    }
}

AppSettingsWriter::Attempt AppSettingsWriter::attempt(const Job& job, const Timing& timing, bool lastChance)
{
    using Outcome = Attempt::Outcome;
    std::optional<Seen> seen = job.seen;
    // Every answer carries what was seen of the file.
    const auto answer = [&seen](Outcome outcome, QVariantMap merged = {}, QString path = {}, QString reason = {},
                                std::optional<FileStamp> written = std::nullopt) {
        return Attempt{outcome, std::move(merged), std::move(path), std::move(reason), written, seen};
    };
    const QString& settingsPath = job.settingsPath;
    // Found again at every write: a link may point elsewhere now, or a folder on the way be another's. A
    // folder removed while the program ran is made again, as the first launch made it.
    const std::variant<TrustedPath::Found, TrustedPath::Refused> way =
        TrustedPath::walk(settingsPath, {.makeFolders = true});
    if (const TrustedPath::Refused* refused = std::get_if<TrustedPath::Refused>(&way)) {
        // Named as the user knows it: the file a link there points to.
        return answer(Outcome::Failed, {}, PrivateFiles::resolveLinks(settingsPath).value_or(settingsPath),
                      refused->description);
    }
    const TrustedPath::Found& found = std::get<TrustedPath::Found>(way);
    const QString path = found.path();
    const QByteArray& name = found.name;
    // Read again at every write: what another program put in the file since is kept for every key the
    // program left alone.
    const AppSettingsFile::Contents file = AppSettingsFile::read(
        found.folder.get(), name, path, {.linked = found.linked, .sharedFolder = found.sharedFolder});
    if (file.becameLink)
        return answer(Outcome::ReadAgain);
    if (file.problem)
        return answer(Outcome::Failed, {}, path, file.copyFailure.value_or(*file.problem));
    const bool rest =
        file.steady && file.writers != AppSettingsFile::Writers::Open && (!file.exists || atRest(file.stamp, job, timing, seen));
    if (!rest && !lastChance)
        return answer(Outcome::Wait);

    const bool usersWish = rest && !(file.writers == AppSettingsFile::Writers::Unknown &&
                                     AppSettingsFile::lostNearlyAll(file.values, job.base, job.changed));
    QVariantMap merged = AppSettingsFile::merged(file.values, job.program, job.changed, usersWish);
    const QByteArray bytes = AppSettingsFile::iniBytes(merged);
    if (bytes == file.bytes)
        return answer(Outcome::NothingToWrite, std::move(merged));
    // Nothing is written that the next launch would refuse to read.
    if (const std::optional<QString> past = AppSettingsFile::pastTheBounds(bytes))
        return answer(Outcome::Failed, {}, path, QStringLiteral("the settings would take %1").arg(*past));
    std::variant<PrivateFiles::NewFile, PrivateFiles::WriteError> written =
        PrivateFiles::NewFile::write(found.folder.get(), found.name, path, bytes);
    if (const PrivateFiles::WriteError* error = std::get_if<PrivateFiles::WriteError>(&written))
        return answer(Outcome::Failed, {}, path, error->reason);
    // Put in place only over the very file that was read, in the folder still found at the settings path: a
    // save that came meanwhile is read and merged first. Asked last, in this order, just before the rename: no
    // one holds the file open for writing now, and no one wrote to it since it was read.
    if (!folderStillInPlace(settingsPath, found) || !file.noWriterNow() || !fileStillInPlace(found, file))
        return answer(Outcome::ReadAgain);
    if (const std::optional<PrivateFiles::WriteError> error = std::get<PrivateFiles::NewFile>(written).commit())
        return answer(Outcome::Failed, {}, path, error->reason);
    struct stat info {};
    std::optional<FileStamp> stamp;
    if (::fstatat(found.folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        stamp = FileStamp::of(info);
    return answer(Outcome::Written, std::move(merged), {}, {}, stamp);
}


void AppSettingsWriter::settled(const Job& job, const QVariantMap& merged)
{
    // What the program set or removed while the file was being written is still its own, and still to be
    // written: the file holds the value it had before.
    const QVariantMap now = AppSettingsFile::values(m_store);
    const QSet<QString> since = AppSettingsFile::changedKeys(job.program, now, m_assigned);
    // The store holds what the file now holds, as QSettings' own store did after a write.
    const AppSettingsFile::StoreUpdate update = AppSettingsFile::storeUpdate(now, merged, job.changed + since);
    for (auto value = update.set.cbegin(); value != update.set.cend(); ++value)
        m_store.setValue(value.key(), value.value());
    for (const QString& key : update.removed)
        m_store.remove(key);
    m_base = AppSettingsFile::values(m_store);
    for (const QString& key : since) {
        if (merged.contains(key))
            m_base.insert(key, merged.value(key));
        else
            m_base.remove(key);
    }
    if (!m_pending)
        m_firstPending.invalidate();
    if (m_failing) {
        m_failing = false;
        emit writeRecovered();
    }
}

void AppSettingsWriter::writeLater()
{
    m_pending = true;
    m_firstPending.start();
    m_timer.start(std::max(m_timing.settle / 2, std::chrono::milliseconds(10)));
}

bool AppSettingsWriter::folderStillInPlace(const QString& settingsPath, const TrustedPath::Found& found)
{
    const std::variant<TrustedPath::Found, TrustedPath::Refused> again = TrustedPath::walk(settingsPath);
    const TrustedPath::Found* same = std::get_if<TrustedPath::Found>(&again);
    struct stat folder {};
    struct stat folderNow {};
    return same && same->name == found.name && ::fstat(found.folder.get(), &folder) == 0 &&
           ::fstat(same->folder.get(), &folderNow) == 0 && folder.st_dev == folderNow.st_dev &&
           folder.st_ino == folderNow.st_ino;
}

bool AppSettingsWriter::fileStillInPlace(const TrustedPath::Found& found, const AppSettingsFile::Contents& read)
{
    struct stat now {};
    const bool there =
        ::fstatat(found.folder.get(), found.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    return read.exists ? there && FileStamp::of(now) == read.stamp : !there;
}

} // namespace ostrevane
