#include "onboarding/OnboardingView.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "onboarding/DemoStep.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/PermissionsStep.h"
#include "onboarding/PersonalizeStep.h"
#include "onboarding/WelcomeStep.h"
#include "ui/ChoiceTexts.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Motion.h"
#include "ui/Painting.h"
#include "ui/SettingsProblemBanner.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace ostrevane {

namespace {

// One capsule per step, 4 high, sharing the row's width; those up to the current step are green. A
// change of step eases each capsule's fill over a quarter of a second.
class ProgressCapsules final : public QWidget {
public:
    static constexpr int kFillMs = 250;

    ProgressCapsules(int count, QWidget* parent) : QWidget(parent), m_count(count), m_fill(count, 0.0)
    {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_fill[0] = 1;
    }
    void setStep(int step)
    {
        if (step == m_step)
            return;
        m_step = step;
        Motion::stop(m_easing);
        const std::vector<qreal> from = m_fill;
        m_easing = Motion::run(this, kFillMs, QEasingCurve(QEasingCurve::InOutQuad), [this, from](qreal p) {
            for (int i = 0; i < m_count; ++i)
                m_fill[i] = from[i] + ((m_step >= i ? 1.0 : 0.0) - from[i]) * p;
            update();
        });
    }
    int filled() const { return m_step + 1; }
    // How far capsule `index` is filled with green, 0 to 1, as drawn now.
    qreal fillOf(int index) const { return m_fill[index]; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        constexpr qreal gap = 6;
        const qreal inner = width() - 2 * 4.0; // 4 of padding at each end
        const qreal capsuleWidth = (inner - gap * (m_count - 1)) / m_count;
        const QColor empty = Theme::white(0.18);
        const QColor full = Theme::green();
        for (int i = 0; i < m_count; ++i) {
            const qreal f = m_fill[i];
            const QColor mixed = QColor::fromRgbF(empty.redF() + (full.redF() - empty.redF()) * f,
                                                  empty.greenF() + (full.greenF() - empty.greenF()) * f,
                                                  empty.blueF() + (full.blueF() - empty.blueF()) * f,
                                                  empty.alphaF() + (full.alphaF() - empty.alphaF()) * f);
            Painting::capsule(painter, QRectF(4 + i * (capsuleWidth + gap), 0, capsuleWidth, 4), mixed);
        }
    }

private:
    int m_count;
    int m_step = 0;
    std::vector<qreal> m_fill;
    QPointer<QVariantAnimation> m_easing;
};

} // namespace

OnboardingView::OnboardingView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    // The pages are drawn light on the dark gradient, whatever the desktop's colours.
    DarkPalette::apply(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(36, 36, 36, 36);
    stack->setSpacing(24);
    // The settings' trouble shows from the first page on: while it lasts, nothing chosen here is kept,
    // and the flow comes back at every launch.
    auto* settingsBanner = new SettingsProblemBanner(this);
    m_settingsBanner = settingsBanner;
    stack->addWidget(settingsBanner);
    const AppSettings* settings = state.settings();
    auto followSettings = [this, settingsBanner, settings] {
        settingsBanner->showProblem(settings->fileProblem());
        updateGeometry();
    };
    connect(settings, &AppSettings::fileProblemChanged, this, followSettings);
    followSettings();
    m_progress = new ProgressCapsules(kTotalSteps, this);
    m_progress->setObjectName(QStringLiteral("progress"));
    stack->addWidget(m_progress);
    stack->addStretch(1);
    m_stepArea = new QHBoxLayout;
    stack->addLayout(m_stepArea);
    stack->addStretch(1);

    auto* navigation = new QHBoxLayout;
    auto* back = capsuleButton(tr("Back"), QStringLiteral("chevron.left"), Fonts::make(13, Fonts::Medium),
                               Theme::white(0.7), Theme::cssColor(Theme::white(0.08)), 8, 14, this, Theme::white(0.45));
    back->setObjectName(QStringLiteral("backButton"));
    // Its picture fades out with the page when it goes: see-through around the capsule, as the button is.
    back->setAttribute(Qt::WA_NoSystemBackground);
    m_back = back;
    auto* goOnButton = capsuleButton(tr("Continue"), QStringLiteral("chevron.right"), Fonts::make(13, Fonts::Semibold),
                                     Theme::ink(),
                                     QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgb(122,240,191), "
                                                    "stop:1 rgb(110,209,255))"),
                                     9, 18, this, Theme::white(1.0));
    goOnButton->setObjectName(QStringLiteral("continueButton"));
    goOnButton->setLayoutDirection(Qt::RightToLeft); // the chevron after the text
    m_continue = goOnButton;
    navigation->addWidget(back);
    navigation->addStretch();
    navigation->addWidget(goOnButton);
    stack->addLayout(navigation);

    connect(back, &QPushButton::clicked, this, &OnboardingView::goBack);
    connect(goOnButton, &QPushButton::clicked, this, &OnboardingView::goOn);
    showStep(0);
}

int OnboardingView::filledCapsules() const { return static_cast<ProgressCapsules*>(m_progress)->filled(); }

void OnboardingView::goBack()
{
    if (m_step >= 1)
        showStep(m_step - 1);
}

void OnboardingView::goOn()
{
    if (m_step < kTotalSteps - 1)
        showStep(m_step + 1);
    else
        m_state.settings()->setOnboardingCompleted(true);
}

QSize OnboardingView::minimumSizeHint() const
{
    // At least the design's least size, and never less than the page shown needs at that width, so
    // nothing of it is cut.
    const int width = std::max(kLeastWidthPx, layout()->totalMinimumSize().width());
    return {width, std::max(kLeastHeightPx, layout()->totalHeightForWidth(width))};
}

qreal OnboardingView::capsuleFill(int index) const
{
    return static_cast<ProgressCapsules*>(m_progress)->fillOf(index);
}

void OnboardingView::showStep(int step)
{
    // The page that goes is destroyed at once, so nothing of it (the demo's play) runs on behind the next;
    // what fades out is its picture.
    const bool crossFade = m_current && m_current->isVisible();
    if (crossFade)
        Motion::leave(m_current, {}, Motion::kDefaultMs, Motion::defaultCurve());
    delete m_current;
    m_step = step;
    switch (step) {
    case 0: m_current = new WelcomeStep(this); break;
    case 1: m_current = new DemoStep(m_state.clock(), this); break;
    case 2: m_current = new PermissionsStep(this); break;
    default: m_current = new PersonalizeStep(*m_state.settings(), ChoiceTexts::popularLanguages(), this); break;
    }
    // A page is see-through on the gradient: its picture for the cross-fade must be too, not a box of the
    // palette's window colour.
    m_current->setAttribute(Qt::WA_NoSystemBackground);
    // Cleared of the spacers of the page before, then the page centred between two new ones.
    while (QLayoutItem* item = m_stepArea->takeAt(0))
        delete item;
    m_stepArea->addStretch();
    m_stepArea->addWidget(m_current, step == 1 ? 100 : 0);
    m_stepArea->addStretch();
    m_current->show(); // now, not on a later pass: the demo starts its play as it shows
    if (crossFade)
        Motion::enter(m_current, {}, Motion::kDefaultMs, Motion::defaultCurve());
    // A page may need more room than the last one: the window's least size follows.
    updateGeometry();
    // "Back" comes and goes with the pages, in the same fade.
    const bool offerBack = step >= 1;
    if (crossFade && offerBack != m_back->isVisible()) {
        if (offerBack) {
            m_back->setVisible(true);
            Motion::enter(m_back, {}, Motion::kDefaultMs, Motion::defaultCurve());
        } else {
            Motion::leave(m_back, {}, Motion::kDefaultMs, Motion::defaultCurve());
            m_back->setVisible(false);
        }
    } else {
        m_back->setVisible(offerBack);
    }
    static_cast<ProgressCapsules*>(m_progress)->setStep(step);
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    background.setColorAt(0, QColor::fromRgbF(0.1f, 0.1f, 0.14f));
    background.setColorAt(1, QColor::fromRgbF(0.06f, 0.07f, 0.1f));
    painter.fillRect(rect(), background);
}

} // namespace ostrevane
