#include "ui/AutoHeightScroll.h"

#include "ui/ContentHeightReporter.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace ostrevane {

AutoHeightScroll::AutoHeightScroll(int maxHeight, QWidget* parent) : QScrollArea(parent), m_maxHeight(maxHeight)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // We size the content ourselves: QScrollArea's own resizing would give it at least its minimum
    // size hint, which for wrapping text is the height at its narrowest width, far taller than needed.
    setWidgetResizable(false);
    // QScrollArea paints its viewport in the window colour; the panels behind must show through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // A content without a layout announces a new size hint to its parent, the viewport.
    viewport()->installEventFilter(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyHeight();
}

void AutoHeightScroll::setContent(QWidget* content)
{
    if (QWidget* old = widget())
        old->removeEventFilter(this);
    setWidget(content); // deletes the previous content
    if (content) {
        content->setAutoFillBackground(false);
        content->installEventFilter(this);
    }
    scheduleRemeasure();
}

void AutoHeightScroll::setMaxHeight(int maxHeight)
{
    m_maxHeight = maxHeight;
    applyHeight();
}

void AutoHeightScroll::remeasure()
{
    m_remeasurePending = false;
    QWidget* content = widget();
    int measured = 1;
    if (content) {
        int width = viewport()->width();
        if (width <= 0)
            width = std::max(1, this->width());
        measured = ContentHeightReporter::naturalHeight(content, width);
        const QSize contentSize(width, std::max(0, measured));
        if (content->size() != contentSize)
            content->resize(contentSize);
    }
    measured = std::max(1, measured);
    if (measured != m_contentHeight) {
        m_contentHeight = measured;
        emit contentHeightChanged(measured);
    }
    applyHeight();
}

void AutoHeightScroll::applyHeight()
{
    const int height = std::max(1, std::min(m_maxHeight, m_contentHeight));
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

void AutoHeightScroll::scheduleRemeasure()
{
    if (m_remeasurePending)
        return;
    m_remeasurePending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_remeasurePending)
            remeasure();
    });
}

bool AutoHeightScroll::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        scheduleRemeasure();
    if (watched == widget()) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Show:
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
            scheduleRemeasure();
            break;
        default: break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void AutoHeightScroll::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    scheduleRemeasure();
}

void AutoHeightScroll::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    scheduleRemeasure();
}

} // namespace ostrevane
