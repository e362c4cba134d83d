#pragma once

#include <QColor>
#include <QHBoxLayout>
#include <QImage>
#include <QWidget>

#include <cmath>
#include <memory>

// A widget under test on a black, opaque window, so that painted colours can be read back as
// the fill composed over black.
struct OnBlack {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    explicit OnBlack(QWidget* child)
    {
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::WindowText, Qt::white);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(child);
        layout->addStretch();
        window->show();
    }

    // The colour at a point of the child, as composed on screen.
    static QColor at(QWidget* child, QPoint point) { return child->window()->grab().toImage().pixelColor(child->mapTo(child->window(), point)); }
};

// colour at `opacity` composed over black.
inline QColor overBlack(const QColor& color, double opacity)
{
    const double a = color.alphaF() * opacity;
    return QColor::fromRgbF(float(color.redF() * a), float(color.greenF() * a), float(color.blueF() * a));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string describe(const QColor& c)
{
    return "rgb(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}
