#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace ostrevane {

// Reports a panel's content height: the watched widget's natural height for its current width,
// never its actual height (a panel stretched taller than its card would otherwise never shrink).
// Calls back, on the next turn of the event loop after the widget's layout or width changed, with
// each new height greater than 0.
class ContentHeightReporter : public QObject {
    Q_OBJECT
public:
    ContentHeightReporter(QWidget* watched, std::function<void(int heightPx)> onHeightChange,
                          QObject* parent = nullptr);

    // The last height passed on (0 before the first).
    int reportedHeight() const { return m_reported; }
    // Measures now and reports a new height.
    void measure();

    // The natural height of a widget at a width: its height for that width when its layout wraps,
    // else its size hint's height.
    static int naturalHeight(const QWidget* widget, int widthPx);

signals:
    void heightChanged(int heightPx);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();

    QPointer<QWidget> m_watched;
    std::function<void(int)> m_onHeightChange;
    int m_reported = 0;
    bool m_pending = false;
};

} // namespace ostrevane
