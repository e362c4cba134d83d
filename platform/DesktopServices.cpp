#include "platform/DesktopServices.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace ostrevane {

namespace {
// QDesktopServices says false when the desktop has no program to hand the file to (no xdg-open, say).
void open(const QUrl& url, const DesktopServices::NotOpened& onNotOpened)
{
    if (!QDesktopServices::openUrl(url) && onNotOpened)
        onNotOpened();
}

void openFolderOf(const QString& path, const DesktopServices::NotOpened& onNotOpened)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    open(QUrl::fromLocalFile(folder), onNotOpened);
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
        open(QUrl::fromLocalFile(path), onNotOpened);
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
