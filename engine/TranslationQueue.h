#pragma once

#include <QObject>

namespace ostrevane {

// Counts the translations a session has queued and not yet finished, so that stopping can wait for
// them with a bound of its own; once dropping, the rest are skipped and their replies discarded.
class TranslationQueue : public QObject {
    Q_OBJECT
public:
    int pending() const { return m_pending; }
    bool isDropping() const { return m_dropping; }
    void drop() { m_dropping = true; }

    void add() { ++m_pending; }
    void done()
    {
        if (m_pending > 0 && --m_pending == 0)
            emit drained();
    }

signals:
    // The last queued translation ended.
    void drained();

private:
    int m_pending = 0;
    bool m_dropping = false;
};

} // namespace ostrevane
