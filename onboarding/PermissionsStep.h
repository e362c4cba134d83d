#pragma once

#include "platform/CapturePermissions.h"

#include <QWidget>

class QLabel;

namespace ostrevane {

class AppState;
class PlainLabel;
struct OfferedCaptureSources;

// The first-run page on the two audio sources a session records: the microphone and the call audio
// (the monitor of the sound output). It asks for nothing. Each row shows whether a session could record
// that source now: what the sound server offers (a real input; an output whose monitor can be recorded),
// asked once as the page shows, unless the desktop's capture-permission layer refuses the source.
class PermissionsStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidthPx = 560;

    PermissionsStep(AppState& state, const CapturePermissions& permissions, QWidget* parent = nullptr);

    // The status shown in the microphone and the call-audio rows.
    QString microphoneStatusText() const;
    QString systemAudioStatusText() const;

    static QString checkingText();
    static QString availableText();
    static QString notFoundText();
    static QString notAllowedText();

private:
    void showOffered(const OfferedCaptureSources& offered);

    bool m_microphoneAllowed;
    bool m_systemAudioAllowed;
    PlainLabel* m_microphoneStatus = nullptr;
    PlainLabel* m_systemAudioStatus = nullptr;
    PlainLabel* m_closingNote = nullptr;
};

} // namespace ostrevane
