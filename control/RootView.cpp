/*
 * Shows either the first-run flow or the control view, following the onboarding-completed setting:
 * follow() runs at construction and on every change of that setting, replacing the current child
 * with a newly made one. When the flow is replaced while visible, a grabbed picture of it is laid
 * over the new view and animated out while the new view fades in; m_leaving tracks that overlay so
 * isFading() can report it.
 */
#include "control/RootView.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "control/ControlView.h"
#include "onboarding/OnboardingView.h"
#include "ui/Motion.h"

#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// The first-run flow as it looked when it finished, drawn over the control view while it fades out and
// shrinks a little about its centre.
class LeavingSnapshot final : public QWidget {
public:
    LeavingSnapshot(QPixmap snapshot, QWidget* parent) : QWidget(parent), m_snapshot(std::move(snapshot))
    {
        setObjectName(QStringLiteral("leavingFlow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(1.0 - m_progress);
        // Progress 0 draws at full size and 1 at kLeavingScale: at 0.5 the scale is 1 - 0.02 × 0.5
        // = 0.99.
        const double scale = 1.0 - (1.0 - RootView::kLeavingScale) * m_progress;
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.drawPixmap(rect(), m_snapshot);
    }

private:
    QPixmap m_snapshot;
    double m_progress = 0;
};

} // namespace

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
    // Nothing to do when a view is shown and already matches the flag; the first call always
    // builds one because m_current starts null.
    if (m_current && completed == m_showsControl)
        return;
    // The flow finishing on screen hands over with a fade; any other change swaps at once.
    const bool handOver = m_current && !m_showsControl && completed && isVisible();
    QPixmap leaving;
    // The picture has to be taken before the old view is hidden and scheduled for deletion.
    if (handOver)
        leaving = m_current->grab();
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
    if (handOver)
        crossFade(std::move(leaving), next);
    if (completed)
        emit controlViewShown(static_cast<ControlView*>(next));
}

void RootView::crossFade(QPixmap leaving, QWidget* arriving)
{
    // When the motion duration comes out as zero or less the swap stays instant and no overlay is
    // made.
    if (Motion::durationMs(kFadeMs) <= 0)
        return;
    // Drops an overlay left from an earlier hand-over before making the new one.
    delete m_leaving;
    auto* snapshot = new LeavingSnapshot(std::move(leaving), this);
    m_leaving = snapshot;
    snapshot->setGeometry(rect());
    snapshot->show();
    snapshot->raise();
    Motion::fade(arriving, 0.0, 1.0, kFadeMs, QEasingCurve::InOutQuad);
    // The finish callback checks this guard because the overlay may already be gone by then, for
    // example deleted by a later hand-over.
    QPointer<QWidget> guard(snapshot);
    Motion::run(
        snapshot, kFadeMs, QEasingCurve::InOutQuad,
        [snapshot](double progress) { snapshot->setProgress(progress); },
        [guard] {
            if (guard)
                guard->deleteLater();
        });
}

bool RootView::isFading() const
{
    return !m_leaving.isNull();
}

} // namespace ostrevane
