#include "tests/support/FakeOpener.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>

namespace ostrevane::test {

namespace {
// One line per run: the shell's process id, then each argument, separated by tabs.
constexpr char kRunsFile[] = "runs";
// What notes a run, at the head of every opener that can be started.
constexpr char kNoteRun[] = "#!/bin/sh\n"
                            "line=$$\n"
                            "for argument in \"$@\"; do line=\"$line\t$argument\"; done\n"
                            "printf '%s\\n' \"$line\" >> '%1'\n";

bool writeExecutable(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Quotes a path for the shell: inside single quotes, each ' closes, is escaped, and opens again.
QString shellQuoted(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}
} // namespace

FakeOpener::FakeOpener(int exitCode)
{
    install(QString::fromLatin1(kNoteRun).arg(m_dir.filePath(QLatin1String(kRunsFile))) +
            QStringLiteral("[ %1 -eq 3 ] && echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                           "exit %1\n")
                .arg(exitCode));
}

FakeOpener::FakeOpener(Unstartable)
{
    install(QStringLiteral("#!/nonexistent/ostrevane-test-interpreter\n"));
}

FakeOpener::FakeOpener(Real)
{
    install(QString::fromLatin1(kNoteRun).arg(m_dir.filePath(QLatin1String(kRunsFile))) +
            QStringLiteral("exec /usr/bin/xdg-open \"$@\"\n"));
}

void FakeOpener::install(const QString& script)
{
    m_oldPath = qgetenv("PATH");
    writeExecutable(m_dir.filePath(QStringLiteral("xdg-open")), script);
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_oldPath);
}

FakeOpener::~FakeOpener()
{
    qputenv("PATH", m_oldPath);
}

QList<QStringList> FakeOpener::runs() const
{
    QFile file(m_dir.filePath(QLatin1String(kRunsFile)));
    QList<QStringList> runs;
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        fields.removeFirst();
        runs.append(fields);
    }
    return runs;
}

bool FakeOpener::waitForRuns(int count, std::chrono::milliseconds timeout) const
{
    // A run's id stays taken until its parent reaps it, and Qt tells how a process ended as it reaps it.
    return waitUntil(
        [this, count] {
            QFile file(m_dir.filePath(QLatin1String(kRunsFile)));
            if (!file.open(QIODevice::ReadOnly))
                return count == 0;
            const QList<QByteArray> lines = file.readAll().split('\n');
            int begun = 0;
            for (const QByteArray& line : lines) {
                if (line.isEmpty())
                    continue;
                ++begun;
                const pid_t pid = pid_t(line.left(line.indexOf('\t')).toLong());
                if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
                    return false;
            }
            return begun == count;
        },
        timeout);
}

namespace {
constexpr char kViewerRunsFile[] = "viewer-runs";
constexpr char kDesktopFile[] = "ostrevane-test-viewer.desktop";
} // namespace

BareDesktop::BareDesktop(Viewer viewer, int shownForSeconds, int exitCode, LookUps lookUps)
{
    const QDir dir(m_dir.path());
    for (const char* folder : {"data/applications", "config", "none", "bin"})
        dir.mkpath(QLatin1String(folder));

    // The viewer proper, under a name that reads like the fields of a status line; the name handed to
    // xdg-open (which splits commands at spaces) only makes way for it.
    const QString shower = dir.filePath(QStringLiteral("show)\n1 2 (x"));
    writeExecutable(shower, QStringLiteral("#!/bin/sh\n"
                                           "shown=0\n"
                                           "[ %1 -gt 0 ] && xmessage -timeout %1 \"$1\" && shown=1\n"
                                           "line=$shown\n"
                                           "for argument in \"$@\"; do line=\"$line\t$argument\"; done\n"
                                           "printf '%s\\n' \"$line\" >> %2\n"
                                           "exit %3\n")
                                .arg(shownForSeconds)
                                .arg(shellQuoted(dir.filePath(QLatin1String(kViewerRunsFile))))
                                .arg(exitCode));
    const QString entry = dir.filePath(QStringLiteral("viewer"));
    writeExecutable(entry, viewer == Viewer::PdfDefaultQuiet
                               ? QStringLiteral("#!/bin/sh\n%1 \"$@\" >/dev/null 2>&1\n").arg(shellQuoted(shower))
                               : QStringLiteral("#!/bin/sh\nexec %1 \"$@\"\n").arg(shellQuoted(shower)));

    if (viewer == Viewer::PdfDefault || viewer == Viewer::PdfDefaultQuiet) {
        QFile desktopFile(dir.filePath(QStringLiteral("data/applications/") + QLatin1String(kDesktopFile)));
        desktopFile.open(QIODevice::WriteOnly);
        desktopFile.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Test viewer\nExec=%1 %f\n"
                                         "MimeType=application/pdf;\n")
                              .arg(entry)
                              .toUtf8());
        QFile mimeApps(dir.filePath(QStringLiteral("config/mimeapps.list")));
        mimeApps.open(QIODevice::WriteOnly);
        mimeApps.write(QByteArray("[Default Applications]\napplication/pdf=") + kDesktopFile + '\n');
    }
    QFile(dir.filePath(QStringLiteral("mailcap"))).open(QIODevice::WriteOnly);

    // No desktop of the ones xdg-open knows is named...
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP"})
        set(name, std::nullopt);
    // ...and only the folders, mailcap and browser set here are looked in.
    set("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    set("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QStringLiteral("none"))));
    set("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    set("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath(QStringLiteral("none"))));
    set("MAILCAPS", QFile::encodeName(dir.filePath(QStringLiteral("mailcap"))));
    set("BROWSER", QFile::encodeName(viewer == Viewer::Browser ? entry : dir.filePath(QStringLiteral("no-browser"))));

    if (lookUps == LookUps::ReapedLate) {
        // The look-up runs in the background and ends; its parent, become a sleep that holds the look-up's
        // output open meanwhile, never waits for it, and it is reaped once the sleep ends.
        writeExecutable(dir.filePath(QStringLiteral("bin/xdg-mime")),
                        QStringLiteral("#!/bin/sh\n/usr/bin/xdg-mime \"$@\" &\nexec sleep 2\n"));
        set("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    }
}

BareDesktop::~BareDesktop()
{
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void BareDesktop::set(const char* name, const std::optional<QByteArray>& value)
{
    m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QList<BareDesktop::ViewerRun> BareDesktop::viewerRuns() const
{
    QFile file(m_dir.filePath(QLatin1String(kViewerRunsFile)));
    QList<ViewerRun> runs;
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        const bool shown = fields.takeFirst() == QLatin1String("1");
        runs.append({fields, shown});
    }
    return runs;
}

} // namespace ostrevane::test
