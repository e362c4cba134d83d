#pragma once

#include <QWidget>

namespace ostrevane {

// The first-run page on the two audio sources a session records: the microphone and the call audio (the
// monitor of the sound output). It only explains: it asks for nothing and checks nothing. A source that is
// missing is named by the session's own capture when a session starts, as the page's closing note says.
class PermissionsStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidthPx = 560;

    explicit PermissionsStep(QWidget* parent = nullptr);
};

} // namespace ostrevane
