/*
 * Watches a widget through an event filter and reports its natural height. Events that can change
 * the height call schedule, which folds them into one zero-delay timer. measure then takes the
 * height for the current width and passes on only positive values that differ from the last one,
 * by signal and by callback.
 */
#include "ui/ContentHeightReporter.h"

#include <QEvent>
#include <QLayout>
#include <QTimer>

namespace ostrevane {

ContentHeightReporter::ContentHeightReporter(QWidget* watched, std::function<void(int)> onHeightChange,
                                             QObject* parent)
    : QObject(parent ? parent : watched), m_watched(watched), m_onHeightChange(std::move(onHeightChange))
{
    if (watched)
        watched->installEventFilter(this);
    schedule();
}

int ContentHeightReporter::naturalHeight(const QWidget* widget, int widthPx)
{
    if (!widget)
        return 0;
    if (widget->hasHeightForWidth()) {
        const int height = widget->heightForWidth(widthPx);
        // A negative heightForWidth means no answer, so the layout is asked next.
        if (height >= 0)
            return height;
    }
    if (const QLayout* layout = widget->layout(); layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(widthPx);
    return widget->sizeHint().height();
}

void ContentHeightReporter::measure()
{
    m_pending = false;
    if (!m_watched)
        return;
    int width = m_watched->width();
    // Before its first layout a widget can be 0 wide, so it is measured at its preferred width
    // instead.
    if (width <= 0)
        width = m_watched->sizeHint().width();
    const int height = naturalHeight(m_watched, width);
    // Zero and repeated heights are dropped, so a re-layout that changes nothing calls back
    // nothing.
    if (height <= 0 || height == m_reported)
        return;
    m_reported = height;
    emit heightChanged(height);
    if (m_onHeightChange)
        m_onHeightChange(height);
}

void ContentHeightReporter::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // A direct measure() clears m_pending first, so this queued call then does nothing.
        if (m_pending)
            measure();
    });
}

bool ContentHeightReporter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watched) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::ChildRemoved:
            schedule();
            break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrevane
