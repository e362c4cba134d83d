#pragma once

#include <QWidget>

namespace ostrevane {

// The first page of the first-run flow: the product's mark, name, tagline and its four features.
class WelcomeStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFeatureWidthPx = 110;

    explicit WelcomeStep(QWidget* parent = nullptr);
};

} // namespace ostrevane
