/*
 * Builds the welcome page: a hero mark, a title, a tagline and a centred row of four feature
 * columns. Soft shapes come from softDisc, which blurs an antialiased disc once for each size,
 * blur radius and colour and keeps the result, so repaints only copy images. The page paints the
 * hero's shadow and the dot's glow behind its children. The hero then paints its opaque disc over
 * them and redraws the glow clipped to the disc, so the two layers meet at the disc's edge.
 */
#include "onboarding/WelcomeStep.h"

#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QImage>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace ostrevane {

namespace {

// With the disc's radius of 48, a dot of diameter 8 centred 42 above the centre reaches 46, just
// inside the disc's edge.
constexpr int kDiscPx = 96;
constexpr int kDotPx = 8;
constexpr qreal kDotRisePx = 42;

// A disc of `color` softened by a blur of `radiusPx` (a shadow of that radius), made once per look:
// a live shadow effect would blur it again on every repaint.
QImage softDisc(int diameterPx, int radiusPx, const QColor& color)
{
    // Shared by the page and the hero, so the dot glow that both draw, keyed 8/4/colour, is
    // blurred only once.
    static QHash<QString, QImage> made;
    const QString key = QStringLiteral("%1/%2/%3").arg(diameterPx).arg(radiusPx).arg(color.name(QColor::HexArgb));
    if (const auto found = made.constFind(key); found != made.constEnd())
        return *found;

    // A margin of twice the radius on every side gives the blur room to fade out: for the dot, 8 +
    // 4·4 = 24 pixels square, with the disc drawn at offset 8.
    const int side = diameterPx + 4 * radiusPx;
    std::vector<float> alpha(static_cast<std::size_t>(side) * side, 0.0f);
    {
        QImage disc(side, side, QImage::Format_Alpha8);
        disc.fill(0);
        QPainter painter(&disc);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(2 * radiusPx, 2 * radiusPx, diameterPx, diameterPx));
        painter.end();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                alpha[y * side + x] = disc.constScanLine(y)[x] / 255.0f;
    }
    // Three box blurs in each direction come close to the Gaussian of a shadow whose radius is twice its sigma.
    const int box = std::max(1, radiusPx / 2);
    std::vector<float> line(static_cast<std::size_t>(side));
    // Runs three moving-average passes of width 2·box + 1 along one row or column, reached through
    // `at`; samples past either end count as zero. The sum starts over the window around index 0,
    // then slides one step for each output, adding the sample that enters and taking away the one
    // that leaves. For the shadow's radius of 22, box is 11 and the window is 23 pixels.
    const auto blurLine = [&](auto at) {
        for (int pass = 0; pass < 3; ++pass) {
            float sum = 0;
            for (int i = -box; i <= box; ++i)
                sum += (i >= 0 && i < side) ? at(i) : 0.0f;
            for (int i = 0; i < side; ++i) {
                line[i] = sum / float(2 * box + 1);
                const int out = i - box, in = i + box + 1;
                sum += (in < side ? at(in) : 0.0f) - (out >= 0 ? at(out) : 0.0f);
            }
            // Copied back only after the whole pass, because the running sum still reads unblurred
            // samples up to box past the current index.
            for (int i = 0; i < side; ++i)
                at(i) = line[i];
        }
    };
    for (int y = 0; y < side; ++y)
        blurLine([&](int x) -> float& { return alpha[y * side + x]; });
    for (int x = 0; x < side; ++x)
        blurLine([&](int y) -> float& { return alpha[y * side + x]; });

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // The blurred coverage is clamped to 0..1, scaled by the colour's own opacity and
            // stored premultiplied, as the image format requires.
            const float a = std::clamp(alpha[y * side + x], 0.0f, 1.0f) * float(color.alphaF());
            row[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), qRound(a * 255)));
        }
    }
    made.insert(key, image);
    return image;
}

void drawSoftDisc(QPainter& painter, const QPointF& centre, int diameterPx, int radiusPx, const QColor& color)
{
    const QImage image = softDisc(diameterPx, radiusPx, color);
    // The padding is equal on all sides, so the image's centre is the disc's: the shadow's
    // 184-pixel image is placed 92 pixels up and to the left of `centre`.
    painter.drawImage(centre - QPointF(image.width() / 2.0, image.height() / 2.0), image);
}

// The hero: a dark disc with the product's initial in the brand gradient and a green dot near its top.
// Its shadow and the dot's glow are drawn by the page behind it.
class WelcomeHero final : public QWidget {
public:
    explicit WelcomeHero(QWidget* parent) : QWidget(parent) { setFixedSize(kDiscPx, kDiscPx); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF centre(width() / 2.0, height() / 2.0);
        const QRectF disc(centre.x() - kDiscPx / 2.0, centre.y() - kDiscPx / 2.0, kDiscPx, kDiscPx);
        QLinearGradient discFill(disc.topLeft(), disc.bottomLeft());
        discFill.setColorAt(0, QColor::fromRgbF(0.12f, 0.18f, 0.34f));
        discFill.setColorAt(1, QColor::fromRgbF(0.07f, 0.1f, 0.2f));
        painter.setBrush(discFill);
        painter.drawEllipse(disc);

        QFont font = Fonts::make(52, Fonts::Heavy);
        QPainterPath letter;
        // The glyph is laid out at the origin, then moved so that the centre of its outline's
        // bounds lands on the disc's centre; the gradient then spans the moved bounds.
        letter.addText(0, 0, font, QStringLiteral("O"));
        const QRectF bounds = letter.boundingRect();
        letter.translate(centre - bounds.center());
        painter.fillPath(letter, Theme::brandGradient(letter.boundingRect()));

        const QPointF dotCentre = centre - QPointF(0, kDotRisePx);
        // The dot's glow over the disc; the page draws it beyond the disc.
        QPainterPath discShape;
        discShape.addEllipse(disc);
        painter.save();
        // The 24-pixel glow reaches 12 pixels from the dot's centre, 54 from the disc's, which is
        // past its radius of 48. The clip keeps this copy inside the disc; the page's copy shows
        // outside it.
        painter.setClipPath(discShape);
        drawSoftDisc(painter, dotCentre, kDotPx, 4, Theme::withOpacity(Theme::green(), 0.7));
        painter.restore();
        painter.setBrush(Theme::green());
        painter.drawEllipse(dotCentre, kDotPx / 2.0, kDotPx / 2.0);
    }
};

QWidget* featureColumn(const QString& symbol, const QString& title, const QColor& tint, QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("feature"));
    // A fixed width keeps the four columns equal whatever the lengths of their titles; the
    // stretches on either side centre the row.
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
    // Room above the hero for the part of its shadow that rises past it.
    stack->setContentsMargins(0, 16, 0, 0);
    stack->setSpacing(18);
    auto* heroRow = new QVBoxLayout;
    heroRow->setContentsMargins(0, 0, 0, 8);
    m_hero = new WelcomeHero(this);
    m_hero->setObjectName(QStringLiteral("hero"));
    heroRow->addWidget(m_hero, 0, Qt::AlignHCenter);
    stack->addLayout(heroRow);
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

void WelcomeStep::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The hero is a direct child, so its geometry is already in this widget's coordinates, and the
    // glow sits the same 42 pixels above that centre as in the hero.
    const QPointF centre = QRectF(m_hero->geometry()).center();
    // The shadow sits 8 pixels below the disc. Its 184-pixel image reaches 84 pixels above the
    // hero's centre, which is 36 past the hero's top.
    drawSoftDisc(painter, centre + QPointF(0, 8), kDiscPx, 22, Theme::withOpacity(Theme::green(), 0.3));
    drawSoftDisc(painter, centre - QPointF(0, kDotRisePx), kDotPx, 4, Theme::withOpacity(Theme::green(), 0.7));
}

} // namespace ostrevane
