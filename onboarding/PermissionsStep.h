#pragma once

#include "platform/CapturePermissions.h"

#include <QWidget>

class QLabel;

namespace ostrevane {

// The first-run page on the two audio sources a session records: the microphone and the call audio
// (the monitor of the sound output). It asks for nothing; each row shows what the desktop's
// capture-permission layer answers, so a source that is blocked says so before the first session.
class PermissionsStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidthPx = 560;

    explicit PermissionsStep(const CapturePermissions& permissions, QWidget* parent = nullptr);

    // The status shown in the microphone and the call-audio rows.
    QString microphoneStatusText() const;
    QString systemAudioStatusText() const;

    static QString allowedText();
    static QString notAllowedText();

private:
    QLabel* m_microphoneStatus = nullptr;
    QLabel* m_systemAudioStatus = nullptr;
};

} // namespace ostrevane
