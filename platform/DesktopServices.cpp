#include "platform/DesktopServices.h"

#include "platform/Logging.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

OSTREVANE_LOGGING_CATEGORY(lcDesktopServices, "DesktopServices")

namespace ostrevane {

namespace {

// How long a program that xdg-open ran for the file must have been running for it to count as one that showed
// the file: a viewer runs as long as it shows it. What else xdg-open runs are look-ups (of the desktop, of the
// file's type, of the program for it), whose output it reads or which read another one's: they are told apart
// by their standard output and input, as on a busy machine a look-up (xdg-mime, which runs many) or a filter
// waiting for one (sed) can last seconds.
constexpr std::chrono::milliseconds kShowing{750};
// How often the processes below a running xdg-open are looked at, until one has run that long.
constexpr std::chrono::milliseconds kLookEvery{100};

// One process of the table in /proc: its name, its parent, and when it started, in clock ticks after boot.
struct ProcessEntry {
    pid_t pid = 0;
    QByteArray name;
    pid_t parent = 0;
    qulonglong startTicks = 0;
};

// Reads /proc/<pid>/stat: "pid (name) state ppid ... starttime ...". The name is whatever the process was
// started as, spaces and parentheses included, so it runs to the last ')' and the fields are counted from there.
// A process that ends meanwhile has no entry.
std::optional<ProcessEntry> readProcessEntry(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The line is a name of at most 64 bytes and some fifty numbers: 4 KiB hold it, and what else there is
    // need not be read.
    char buffer[4096];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    const QByteArray line(buffer, size);
    const qsizetype nameStart = line.indexOf('(');
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameStart < 0 || nameEnd < nameStart)
        return std::nullopt;
    // After the name: state (field 3 of the line), ppid (4), ... starttime (22).
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype kParent = 4 - 3;
    constexpr qsizetype kStart = 22 - 3;
    if (fields.size() <= kStart)
        return std::nullopt;
    bool parentOk = false;
    bool startOk = false;
    ProcessEntry entry{pid, line.mid(nameStart + 1, nameEnd - nameStart - 1), pid_t(fields[kParent].toInt(&parentOk)),
                       fields[kStart].toULongLong(&startOk)};
    if (!parentOk || !startOk)
        return std::nullopt;
    return entry;
}

// Seconds since boot, the clock that the processes' start times count in.
std::optional<double> secondsSinceBoot()
{
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!uptime.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const double seconds = uptime.read(64).split(' ').value(0).toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

// Whether a process' standard stream `fd` is the very file or pipe that `other`'s is. A command xdg-open runs
// as it is shares its input and output; a look-up whose output it reads writes into a pipe of its own, and a
// filter in a pipeline reads from one.
bool sameStream(pid_t process, pid_t other, int fd)
{
    char path[64];
    struct stat mine {};
    struct stat theirs {};
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", int(process), fd);
    if (::stat(path, &mine) != 0)
        return false;
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", int(other), fd);
    if (::stat(path, &theirs) != 0)
        return false;
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

// The name of a program that `root` ran for the file (a process below it, a child of it or of one of its
// children and so on, that shares its standard input and output) and that has been running for `age` or longer,
// if there is one: its start after boot set against the time since boot, as ps reckons a process' age.
std::optional<QString> programRunningFor(pid_t root, std::chrono::milliseconds age)
{
    if (root <= 0)
        return std::nullopt;
    const std::optional<double> now = secondsSinceBoot();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!now || ticksPerSecond <= 0)
        return std::nullopt;
    std::vector<ProcessEntry> table;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* item = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(item->d_name, &end, 10);
            if (pid > 0 && end && *end == '\0')
                if (std::optional<ProcessEntry> entry = readProcessEntry(pid_t(pid)))
                    table.push_back(std::move(*entry));
        }
        ::closedir(proc);
    }
    QSet<pid_t> below{root};
    // Parents start before their children, but pids wrap: the table is gone through until it adds no one.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry& entry : table) {
            if (below.contains(entry.parent) && !below.contains(entry.pid)) {
                below.insert(entry.pid);
                grew = true;
            }
        }
    }
    for (const ProcessEntry& entry : table) {
        if (entry.pid == root || !below.contains(entry.pid))
            continue;
        const double ranFor = *now - double(entry.startTicks) / double(ticksPerSecond);
        if (ranFor * 1000.0 >= double(age.count()) && sameStream(entry.pid, root, STDOUT_FILENO) &&
            sameStream(entry.pid, root, STDIN_FILENO))
            return QString::fromLocal8Bit(entry.name);
    }
    return std::nullopt;
}

// Opens a local file or folder with the desktop's program for it, and tells `onNotOpened` when there is none.
// Qt's own openUrl starts xdg-open detached and says true whatever becomes of it, so xdg-open is run here and
// its end awaited on the event loop. How it ends is not all there is to it, though. On a desktop it knows it
// hands the file to the desktop's launcher and ends with the launcher's answer; on one it does not know (a bare
// window manager) it runs the program it finds itself, in the foreground, and ends when that program ends: with
// 4 ("action failed") when the program's own status is a failure, and with 3 ("no method available") when the
// programs named in $BROWSER all end so, all after the file was shown. So a failure counts as "not opened"
// only when xdg-open could not be started, or ended before any program it ran for the file had run long enough
// to show it (`kShowing`). Without xdg-open, Qt's answer is all there is (false when it has no other program to
// hand the file to).
void open(const QString& path, const DesktopServices::NotOpened& onNotOpened)
{
    // An absolute path starts with '/', so no name (say "-x.pdf") can be taken for one of the opener's options.
    const QString target = QFileInfo(path).absoluteFilePath();
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target)) && onNotOpened)
            onNotOpened(target);
        return;
    }
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({target});
    // Its words, and those of the viewer it may run in its place, go where the program's own go, as they did
    // when started detached; no pipe of ours is left for a viewer to outlive.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // The program it started that has run long enough to show the file, looked for while it runs.
    auto shownBy = std::make_shared<std::optional<QString>>();
    auto* look = new QTimer(process);
    look->setInterval(kLookEvery);
    QObject::connect(look, &QTimer::timeout, process, [process, look, shownBy] {
        *shownBy = programRunningFor(pid_t(process->processId()), kShowing);
        if (*shownBy)
            look->stop();
    });
    QObject::connect(process, &QProcess::started, look, qOverload<>(&QTimer::start));
    QObject::connect(process, &QProcess::finished, process,
                     [process, look, shownBy, onNotOpened, target](int exitCode, QProcess::ExitStatus status) {
                         look->stop();
                         process->deleteLater();
                         if (status == QProcess::NormalExit && exitCode == 0)
                             return;
                         const QString end = status == QProcess::NormalExit
                                                 ? QStringLiteral("xdg-open exited %1").arg(exitCode)
                                                 : QStringLiteral("xdg-open ended abnormally");
                         if (*shownBy) {
                             qCInfo(lcDesktopServices).noquote()
                                 << end << "after" << **shownBy << "had shown the file: that program's own end";
                             return;
                         }
                         qCInfo(lcDesktopServices).noquote() << end << "- nothing was opened";
                         // A file removed since it was listed lacks no program: it is left at that, as a
                         // notice would only say where it no longer is.
                         if (onNotOpened && QFileInfo::exists(target))
                             onNotOpened(target);
                     });
    const auto failedToStart = [process, onNotOpened, target](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the end of a run that started is told by finished
        qCInfo(lcDesktopServices).noquote() << "xdg-open could not be started:" << process->errorString();
        process->deleteLater();
        if (onNotOpened)
            onNotOpened(target);
    };
    QObject::connect(process, &QProcess::errorOccurred, process, failedToStart);
    process->start();
}

// Opens the folder of a file (or the folder itself); what is told when it cannot be opened is that folder.
void openFolderOf(const QString& path, const DesktopServices::NotOpened& onNotOpened)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    open(folder, onNotOpened);
}

class SystemDesktopServices final : public DesktopServices {
public:
    void copyText(const QString& text) override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }
    void openFile(const QString& path, NotOpened onNotOpened) override
    {
        open(path, onNotOpened);
    }
    void revealFile(const QString& path, NotOpened onNotOpened) override
    {
        // The file managers' shared interface selects the item; without one, its folder opens instead.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openFolderOf(path, onNotOpened);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QGuiApplication::instance());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [path, onNotOpened](QDBusPendingCallWatcher* w) {
                             if (w->isError())
                                 openFolderOf(path, onNotOpened);
                             w->deleteLater();
                         });
    }
};
} // namespace

DesktopServices& DesktopServices::system()
{
    static SystemDesktopServices services;
    return services;
}

} // namespace ostrevane
