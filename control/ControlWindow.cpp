/*
 * Hosts RootView as the window's only content, forwards the re-apply and quit requests of
 * whichever ControlView RootView shows, and keeps the window's least size at the larger of the
 * fixed minimum and the content's minimum size hint, rechecked on every layout request.
 */
#include "control/ControlWindow.h"

#include "control/ControlView.h"
#include "control/RootView.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrevane {

ControlWindow::ControlWindow(AppState& state, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Ostrevane"));
    // Closing only hides the window; it is not deleted, so it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_root = new RootView(state, this);
    layout->addWidget(m_root);
    auto wire = [this](ControlView* view) {
        connect(view, &ControlView::reapplyStealthRequested, this, &ControlWindow::reapplyStealthRequested);
        connect(view, &ControlView::quitRequested, this, &ControlWindow::quitRequested);
    };
    if (ControlView* view = m_root->controlView())
        wire(view);
    // RootView may replace its control view; each newly shown one is wired the same way as the
    // first.
    connect(m_root, &RootView::controlViewShown, this, wire);
    followContentMinimum();
    resize(kDefaultWidthPx, kDefaultHeightPx);
}

bool ControlWindow::event(QEvent* event)
{
    // The content asks for a new layout when what it shows changes (another page, a section that
    // opens): the least size follows it.
    if (event->type() == QEvent::LayoutRequest)
        followContentMinimum();
    return QWidget::event(event);
}

void ControlWindow::followContentMinimum()
{
    const QSize content = m_root->minimumSizeHint();
    // A content hint of 760 × 600 gives 760 × 600; one of 300 × 400 gives 540 × 520.
    const QSize least(std::max(kMinimumWidthPx, content.width()), std::max(kMinimumHeightPx, content.height()));
    if (least != minimumSize())
        setMinimumSize(least);
}

} // namespace ostrevane
