#include "control/RootView.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "control/ControlView.h"
#include "onboarding/OnboardingView.h"

#include <QVBoxLayout>

namespace ostrevane {

RootView::RootView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(state.settings(), &AppSettings::onboardingCompletedChanged, this, &RootView::follow);
    follow();
}

ControlView* RootView::controlView() const
{
    return m_showsControl ? qobject_cast<ControlView*>(m_current.data()) : nullptr;
}

QWidget* RootView::onboarding() const
{
    return m_showsControl ? nullptr : m_current.data();
}

QWidget* RootView::makeOnboarding()
{
    auto* flow = new OnboardingView(m_state);
    flow->setObjectName(QStringLiteral("onboarding"));
    return flow;
}

void RootView::follow()
{
    const bool completed = m_state.settings()->onboardingCompleted();
    if (m_current && completed == m_showsControl)
        return;
    if (m_current) {
        // The flow's own "Continue" sets the flag: it goes once that handler has returned.
        m_layout->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater();
    }
    m_showsControl = completed;
    QWidget* next = completed ? static_cast<QWidget*>(new ControlView(m_state)) : makeOnboarding();
    next->setParent(this);
    m_layout->addWidget(next);
    next->show();
    m_current = next;
    if (completed)
        emit controlViewShown(static_cast<ControlView*>(next));
}

} // namespace ostrevane
