#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <chrono>

namespace ostrevane {

// Writes a settings store to disk once its changes pause, rather than after each one: QSettings rewrites
// the whole file, with its syncs to disk, on the loop pass after every change, which made every keystroke
// in a brief field a file write. A value set is readable from the store at once; only the disk write
// waits, and never longer than `longest` while changes keep coming. Whatever waits is written when the
// application quits, or when the store's owner flushes before it lets the store go. The writer is a child
// of the store it serves and sees every change made through it, also by code that knows nothing of the
// writer.
//
// The file is written whole or not at all (PrivateFiles::write: every write checked, synced, then renamed
// over the old file), never by QSettings itself, and each write is judged by its own result.
class AppSettingsWriter : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // A pause in the changes this long writes them.
        std::chrono::milliseconds quiet{600};
        // The longest a change waits while further ones keep coming.
        std::chrono::milliseconds longest{5000};
    };

    // Attaches a writer to `store` (the one already attached when there is one).
    static AppSettingsWriter* attach(QSettings& store, Timing timing);
    static AppSettingsWriter* attach(QSettings& store) { return attach(store, Timing()); }
    // The writer attached to `store`; null when none is.
    static AppSettingsWriter* of(QSettings& store);
    // A value was just set in `store`: its write waits for the next pause. Nothing without a writer.
    static void noteChange(QSettings& store);

    void noteChange();
    // Writes at once whatever waits.
    void flush();
    bool hasPendingWrite() const { return m_pending; }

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

    QSettings& m_store;
    Timing m_timing;
    QTimer m_timer;
    QElapsedTimer m_firstPending;
    bool m_pending = false;
    bool m_failing = false;
    // What the file holds as far as this writer knows: what it last wrote, or what the store held when the
    // writer came. A flush that would write the same again writes nothing.
    QByteArray m_written;
};

} // namespace ostrevane
