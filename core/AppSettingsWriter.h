#pragma once

#include "core/AppSettingsFile.h"
#include "platform/FileStamp.h"
#include "platform/TrustedPath.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace ostrevane {

// Writes a settings store to disk once its changes pause, rather than after each one: QSettings rewrites
// the whole file, with its syncs to disk, on the loop pass after every change, which made every keystroke
// in a brief field a file write. A value set is readable from the store at once; only the disk write
// waits, and never longer than `longest` while changes keep coming. Whatever waits is written when the
// application quits, or when the store's owner flushes before it lets the store go. The writer is a child
// of the store it serves and sees every change made through it, also by code that knows nothing of the
// writer.
//
// The file is written whole or not at all (PrivateFiles::writeChecked: every write checked, synced, then
// renamed over the old file), never by QSettings itself, and each write is judged by its own result. It
// stays the user's file, as QSettings' own writer kept it: a key the program has not changed since it last
// read or wrote the file keeps what the file holds now (a line another program added while this one ran,
// say relayURL), while a key the program set or removed since then is written as the program has it. A
// link in the file's place is written through, into the file it points to, and kept, where the user
// vouches for the way there (TrustedPath); otherwise nothing is written.
//
// Another program may be saving the file at the very moment it is read: an editor that saves in place
// truncates it, then writes, however long after. What is read is taken only once the file holds still: no
// program holds it open for writing (a read lease, asked for and let go at once, tells), it is the same
// before and after the read, and unchanged for `settle`. Where the kernel cannot tell, a file that lost nearly every key it held
// is taken for a save caught half-way, not for the user's wish. The new file is renamed over the old one only
// while that is still the file that was read, opened for writing by no one since, in the folder still found
// at the settings path, and held open for writing by no one just before; otherwise it is read and merged
// again. No lease is held while the file is read, merged, written or synced: another program saving the file
// is never kept waiting for this one. A write from the loop waits for the file
// without holding the loop; flush() (at quit) waits up to `longestWaitForFile`, then writes what it has,
// keeping every key a read of the changing file lacked; a later flush with nothing new does not wait again.
class AppSettingsWriter : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // A pause in the changes this long writes them.
        std::chrono::milliseconds quiet{600};
        // The longest a change waits while further ones keep coming.
        std::chrono::milliseconds longest{5000};
        // A file that changed this recently may be in the middle of a save by another program.
        std::chrono::milliseconds settle{500};
        // The longest flush() waits for a file that keeps changing.
        std::chrono::milliseconds longestWaitForFile{3000};
    };

    // Attaches a writer to `store` (the one already attached when there is one).
    static AppSettingsWriter* attach(QSettings& store, Timing timing);
    static AppSettingsWriter* attach(QSettings& store) { return attach(store, Timing()); }
    // The writer attached to `store`; null when none is.
    static AppSettingsWriter* of(QSettings& store);
    // A value was just set in `store`: its write waits for the next pause. Nothing without a writer.
    static void noteChange(QSettings& store);
    // The same for a value set under `key`: written as the program has it even when it is the value the
    // file held, and the file has changed since.
    static void noteChange(QSettings& store, const QString& key);

    void noteChange();
    void noteChange(const QString& key);
    // Writes at once whatever waits, waiting a bounded moment for a file that another program is saving.
    void flush();
    bool hasPendingWrite() const { return m_pending || m_inFlight; }

signals:
    // The store could not be written to `path` (the file there is left as it was); said once until a
    // write succeeds again.
    void writeFailed(const QString& path);
    // A write succeeded after one had failed.
    void writeRecovered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppSettingsWriter(QSettings& store, Timing timing);

    enum class Wait { Never, ABoundedMoment };
    // A state of the file seen by an earlier try, and since when.
    struct Seen {
        FileStamp stamp;
        std::chrono::steady_clock::time_point since;
    };
    // What one try at writing the file came to.
    struct Attempt {
        enum class Outcome {
            // The file holds the program's changes now (`merged`), or held them already.
            Written,
            NothingToWrite,
            // Another program is saving the file: try again once it holds still.
            Wait,
            // The file changed between its read and the rename, or a link came in its place: read it again.
            ReadAgain,
            // Nothing was written to `path`, for `reason`.
            Failed,
        };
        Outcome outcome;
        QVariantMap merged;
        QString path;
        QString reason;
        // The file as this try wrote it, when it did.
        std::optional<FileStamp> written;
        // The state of the file seen last, for the next try to judge whether it holds still.
        std::optional<Seen> seen;
    };

    // What a write works from: the file's place, the store's values and what of them the program changed, and
    // what the program knows of the file. A try works from its job alone and hands back what it found in its
    // Attempt: the writer's own thread touches nothing of the writer's.
    struct Job {
        QString settingsPath;
        QVariantMap program;
        QSet<QString> changed;
        QSet<QString> assigned;
        QVariantMap base;
        std::optional<FileStamp> written;
        std::optional<Seen> seen;
    };

    void write(Wait wait);
    // The store's values now, and what of them is to be written; nothing when there is nothing to write.
    std::optional<Job> nextJob();
    // What a try came to, taken up on the store's thread.
    void landed(const Job& job, const Attempt& tried);
    // The write on the writer's own thread ended.
    void flightEnded();
    // One read, merge and write of the file. A file that is not at rest is waited for, unless this is the
    // last chance: then it is written as it stands, with nothing of the program's dropped for it. Static: it
    // runs on the writer's own thread, and reads and finds nothing but what its job and its result carry.
    static Attempt attempt(const Job& job, const Timing& timing, bool lastChance);
    // The file holds what `merged` holds: so does the store (but for what the program changed while it was
    // written), and it starts again from there.
    void settled(const Job& job, const QVariantMap& merged);
    void writeLater();
    // The file read holds still: the same before and after its read, and either unchanged for `settle` or
    // the very file the program last wrote or read at launch (`job.written`). `seen` is what the last try saw,
    // and becomes what this one saw.
    static bool atRest(const FileStamp& stamp, const Job& job, const Timing& timing, std::optional<Seen>& seen);
    void failed(const QString& path, const QString& reason);
    // The folder found still the one at `settingsPath`.
    static bool folderStillInPlace(const QString& settingsPath, const TrustedPath::Found& found);
    // The file at `found` still the one `read` read.
    static bool fileStillInPlace(const TrustedPath::Found& found, const AppSettingsFile::Contents& read);

    QSettings& m_store;
    Timing m_timing;
    QTimer m_timer;
    QElapsedTimer m_firstPending;
    bool m_pending = false;
    bool m_failing = false;
    // A flush waited its whole wait for the file and could not write it: later ones, until the next change,
    // try once, so that quitting waits once.
    bool m_waitSpent = false;
    // What the file held when the store last read or wrote it, by key: a key whose value in the store
    // differs from it is the program's change. What the store held when the writer came, at first.
    QVariantMap m_base;
    // Keys set since the file was last written, whatever their value.
    QSet<QString> m_assigned;
    // The file as the program last wrote it (or read it at launch); and a state of the file seen earlier,
    // with since when.
    std::optional<FileStamp> m_written;
    std::optional<Seen> m_seen;
    // The write in flight on the writer's own thread, with what it works from (the thread has a copy of its
    // own). The thread goes first, with the writer: it waits for the write in flight.
    Job m_flightJob;
    bool m_inFlight = false;
    QFuture<Attempt> m_flight;
    QFutureWatcher<Attempt> m_flightWatcher;
    QThreadPool m_thread;
};

} // namespace ostrevane
