#include "platform/DesktopServices.h"

#include "platform/Logging.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

OSTREVANE_LOGGING_CATEGORY(lcDesktopServices, "DesktopServices")

namespace ostrevane {

namespace {

// Opens a local file or folder with the desktop's program for it. xdg-open's exit status says whether it
// found one (3: "no method available"), so it is run and its end awaited on the event loop: Qt's own
// openUrl starts it detached and says true whatever becomes of it. Without xdg-open, Qt's answer is all
// there is (false when it has no other program to hand the file to).
void open(const QString& path, const DesktopServices::NotOpened& onNotOpened)
{
    // An absolute path starts with '/', so no name (say "-x.pdf") can be taken for one of the opener's options.
    const QString target = QFileInfo(path).absoluteFilePath();
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target)) && onNotOpened)
            onNotOpened();
        return;
    }
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({target});
    // Its words, and those of the viewer it may run in its place, go where the program's own go, as they did
    // when started detached; no pipe of ours is left for a viewer to outlive.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, onNotOpened, target](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::NormalExit && exitCode == 0)
                             return;
                         qCInfo(lcDesktopServices).noquote()
                             << (status == QProcess::NormalExit ? QStringLiteral("xdg-open exited %1").arg(exitCode)
                                                                : QStringLiteral("xdg-open ended abnormally"))
                             << "- nothing was opened";
                         // A file removed since it was listed lacks no program: it is left at that, as a
                         // notice would only say where it no longer is.
                         if (onNotOpened && QFileInfo::exists(target))
                             onNotOpened();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, onNotOpened](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the end of a run that started is told by finished
        qCInfo(lcDesktopServices).noquote() << "xdg-open could not be started:" << process->errorString();
        process->deleteLater();
        if (onNotOpened)
            onNotOpened();
    });
    process->start();
}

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
