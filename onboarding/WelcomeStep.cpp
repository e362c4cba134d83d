#include "onboarding/WelcomeStep.h"

#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// A soft glow standing in for a drop shadow: a radial fade from `color` at the circle's edge outwards.
void paintGlow(QPainter& painter, const QPointF& centre, qreal radius, qreal blur, const QColor& color)
{
    QRadialGradient glow(centre, radius + blur);
    const qreal edge = radius / (radius + blur);
    glow.setColorAt(0, color);
    glow.setColorAt(edge, color);
    QColor clear = color;
    clear.setAlphaF(0);
    glow.setColorAt(1, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, radius + blur, radius + blur);
}

// The hero: a dark disc with the product's initial in the brand gradient and a green dot near its top.
class WelcomeHero final : public QWidget {
public:
    explicit WelcomeHero(QWidget* parent) : QWidget(parent) { setFixedSize(140, 140); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        paintGlow(painter, centre + QPointF(0, 8), 48, 22, Theme::withOpacity(Theme::green(), 0.3));

        const QRectF disc(centre.x() - 48, centre.y() - 48, 96, 96);
        QLinearGradient discFill(disc.topLeft(), disc.bottomLeft());
        discFill.setColorAt(0, QColor::fromRgbF(0.12f, 0.18f, 0.34f));
        discFill.setColorAt(1, QColor::fromRgbF(0.07f, 0.1f, 0.2f));
        painter.setBrush(discFill);
        painter.drawEllipse(disc);

        QFont font = Fonts::make(52, Fonts::Heavy);
        QPainterPath letter;
        letter.addText(0, 0, font, QStringLiteral("O"));
        const QRectF bounds = letter.boundingRect();
        letter.translate(centre - bounds.center());
        painter.fillPath(letter, Theme::brandGradient(letter.boundingRect()));

        const QPointF dotCentre = centre - QPointF(0, 42);
        paintGlow(painter, dotCentre, 4, 4, Theme::withOpacity(Theme::green(), 0.7));
        painter.setBrush(Theme::green());
        painter.drawEllipse(dotCentre, 4, 4);
    }
};

QWidget* featureColumn(const QString& symbol, const QString& title, const QColor& tint, QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("feature"));
    column->setFixedWidth(WelcomeStep::kFeatureWidthPx);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(new SymbolLabel(symbol, 22 * Theme::kSymbolScale, tint, column), 0, Qt::AlignHCenter);
    stack->addWidget(new PlainLabel(title, Fonts::make(11, Fonts::Medium), Theme::white(0.75), column,
                                    {.alignment = Qt::AlignCenter}));
    return column;
}

} // namespace

WelcomeStep::WelcomeStep(QWidget* parent) : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    auto* hero = new WelcomeHero(this);
    stack->addWidget(hero, 0, Qt::AlignHCenter);
    stack->addWidget(new PlainLabel(tr("Welcome to Ostrevane"), Fonts::make(36, Fonts::Bold, FontDesign::Rounded),
                                    Qt::white, this, {.alignment = Qt::AlignCenter}));
    stack->addWidget(new PlainLabel(tr("Your smart copilot for high-stakes conversations.\nListens. Suggests. "
                                       "Translates. Summarizes."),
                                    Fonts::make(17), Theme::white(0.7), this,
                                    {.wrap = true, .alignment = Qt::AlignCenter}));
    auto* features = new QHBoxLayout;
    features->setContentsMargins(0, 12, 0, 0);
    features->setSpacing(20);
    features->addStretch();
    features->addWidget(featureColumn(QStringLiteral("waveform.and.mic"), tr("Live transcription"), Theme::green(), this));
    features->addWidget(featureColumn(QStringLiteral("lightbulb.max.fill"), tr("Real-time cues"), Theme::orange(), this));
    features->addWidget(featureColumn(QStringLiteral("globe.europe.africa.fill"), tr("Live translation"),
                                      QColor::fromRgbF(0.43f, 0.82f, 1.0f), this));
    features->addWidget(featureColumn(QStringLiteral("doc.text.magnifyingglass"), tr("Session debrief"),
                                      Theme::violet(), this));
    features->addStretch();
    stack->addLayout(features);
}

} // namespace ostrevane
