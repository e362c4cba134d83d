#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <utility>

namespace ostrevane::test {

// An xdg-open first on PATH while it lives; every run notes its arguments before it does what it stands for.
class FakeOpener {
public:
    // A stand-in that exits with `exitCode` at once (3 is xdg-open's "no method available", said on standard
    // error as it does).
    explicit FakeOpener(int exitCode);
    // One that cannot be started: the interpreter it names is missing.
    struct Unstartable {};
    explicit FakeOpener(Unstartable);
    // The desktop's own /usr/bin/xdg-open, run in the same process once the run is noted (it is exec'd).
    struct Real {};
    explicit FakeOpener(Real);
    ~FakeOpener(); // PATH as it was
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Each run's arguments, in the order the runs began.
    QList<QStringList> runs() const;
    // Runs the event loop until `count` runs have begun and every one of them has ended and been reaped,
    // which is when the program has heard how it ended.
    bool waitForRuns(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void install(const QString& script);

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// A desktop that xdg-open does not recognise, as a bare window manager is: no desktop named in the
// environment, the X display the test runs on, private XDG folders, no mailcap entries, and a browser that
// is not installed. xdg-open then looks for a program for the file itself and runs it in the foreground. The
// one program for a PDF there is a stand-in viewer, the default application for PDF files (a .desktop file
// named in mimeapps.list) or $BROWSER, or there is none. The viewer shows the path it is handed in a window
// (xmessage) for `shownForSeconds` (not at all for 0), then exits with `exitCode`; its process is named like
// the rest of a /proc status line across two lines ("show)\n1 2 (x"), which a reader of those lines must not
// be misled by. The default application is a launcher script that hands over to the viewer (exec), or, as
// launcher scripts often do, one that runs it with its output sent to /dev/null and ends with its status.
// xdg-open's look-ups of the file's type and of its program (xdg-mime) are reaped as they end, or, as on a
// machine so busy that their parent runs late, 2 s after they were started: each one that has ended stays
// below xdg-open until then. The environment is as before once it is gone.
class BareDesktop {
public:
    enum class Viewer { None, PdfDefault, PdfDefaultQuiet, Browser };
    enum class LookUps { Reaped, ReapedLate };
    BareDesktop(Viewer viewer, int shownForSeconds, int exitCode, LookUps lookUps = LookUps::Reaped);
    ~BareDesktop();
    BareDesktop(const BareDesktop&) = delete;
    BareDesktop& operator=(const BareDesktop&) = delete;

    struct ViewerRun {
        QStringList arguments;
        bool shown = false; // its window stayed up for its whole time
    };
    // The viewer's runs that have ended, in order.
    QList<ViewerRun> viewerRuns() const;

private:
    void set(const char* name, const std::optional<QByteArray>& value);

    QTemporaryDir m_dir;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace ostrevane::test
