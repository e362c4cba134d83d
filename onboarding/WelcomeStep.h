#pragma once

#include <QWidget>

namespace ostrevane {

// The first page of the first-run flow: the product's mark, name, tagline and its four features.
class WelcomeStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFeatureWidthPx = 110;

    explicit WelcomeStep(QWidget* parent = nullptr);

protected:
    // The hero's shadow and the dot's glow reach past the hero over the page, as shadows do: the page
    // draws them behind it.
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_hero = nullptr;
};

} // namespace ostrevane
