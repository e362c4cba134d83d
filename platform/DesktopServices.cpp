#include "platform/DesktopServices.h"

#include "platform/Logging.h"
#include "platform/ProcessesBelow.h"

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
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

OSTREVANE_LOGGING_CATEGORY(lcDesktopServices, "DesktopServices")

namespace ostrevane {

namespace {

// How long a program that xdg-open ran for the file must have been running for it to count as one that showed
// the file: a viewer runs as long as it shows it. What else xdg-open runs are look-ups (of the desktop, of the
// file's type, of the program for it), whose output it reads, and filters such as sed that it pipes one into
// (see lookForProgramBelow); on a busy machine a look-up (xdg-mime, which runs many) or a filter can last
// seconds.
constexpr std::chrono::milliseconds kShowing{750};
// How often the processes below a running xdg-open are looked at, until one has run that long. The look is
// done on a thread of its own, so that nothing the machine runs can hold up the event loop, and only one at
// a time.
constexpr std::chrono::milliseconds kLookEvery{100};
// A program's name as the log shows it: a process can be named anything, line breaks included, and its name
// must not read as lines of the log's own.
QString printable(QString name)
{
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The threads that look below running openers. Their last looks are awaited before the application goes,
// so that the answers they post find it there.
QThreadPool* gLookers = nullptr;

QThreadPool& lookers()
{
    if (!gLookers) {
        gLookers = new QThreadPool;
        gLookers->setMaxThreadCount(2);
        qAddPostRoutine([] {
            gLookers->waitForDone();
            delete gLookers;
            gLookers = nullptr;
        });
    }
    return *gLookers;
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
    struct Watch {
        std::optional<qulonglong> start; // when xdg-open started, which tells it from a later process given its id
        bool looking = false;
        bool ended = false;
        std::optional<QString> shownBy;
    };
    auto watch = std::make_shared<Watch>();
    auto* look = new QTimer(process);
    look->setInterval(kLookEvery);
    QObject::connect(look, &QTimer::timeout, process, [process, look, watch] {
        if (watch->shownBy || !watch->start) {
            look->stop();
            return;
        }
        if (watch->looking)
            return;
        watch->looking = true;
        lookers().start([watch, root = pid_t(process->processId()), start = *watch->start] {
            const ProgramLook found = lookForProgramBelow(root, start, kShowing);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [watch, found] {
                    watch->looking = false;
                    if (!watch->ended && found.stillThere && found.shownBy && !watch->shownBy)
                        watch->shownBy = found.shownBy;
                },
                Qt::QueuedConnection);
        });
    });
    QObject::connect(process, &QProcess::started, look, [process, look, watch] {
        // Just started, it has not been waited for: its id is still its own.
        watch->start = processStart(pid_t(process->processId()));
        look->start();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, look, watch, onNotOpened, target](int exitCode, QProcess::ExitStatus status) {
                         look->stop();
                         watch->ended = true;
                         process->deleteLater();
                         if (status == QProcess::NormalExit && exitCode == 0)
                             return;
                         const QString end = status == QProcess::NormalExit
                                                 ? QStringLiteral("xdg-open exited %1").arg(exitCode)
                                                 : QStringLiteral("xdg-open ended abnormally");
                         if (watch->shownBy) {
                             qCInfo(lcDesktopServices).noquote()
                                 << end << "after" << printable(*watch->shownBy)
                                 << "had shown the file: that program's own end";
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
