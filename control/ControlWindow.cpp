#include "control/ControlWindow.h"

#include "control/ControlView.h"
#include "control/RootView.h"

#include <QVBoxLayout>

namespace ostrevane {

ControlWindow::ControlWindow(AppState& state, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Ostrevane"));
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
    connect(m_root, &RootView::controlViewShown, this, wire);
    // Set after the content: the window's own minimum wins over its content's.
    setMinimumSize(kMinimumWidthPx, kMinimumHeightPx);
    resize(kDefaultWidthPx, kDefaultHeightPx);
}

} // namespace ostrevane
