/*
 * Shows the microphone and call-audio chips of a running session. The owner sets the three capture
 * flags through setCaptureState, and LiveActivity's bar signals drive the meters. Both paths end
 * in refresh(), which rewrites each chip's icon, text, colour, emphasis and meter from the current
 * flags and bar counts.
 */
#include "control/LiveSourceChips.h"

#include "core/LiveActivity.h"
#include "ui/DarkPalette.h"
#include "ui/LevelBars.h"
#include "ui/StatusChip.h"
#include "ui/Theme.h"

#include <QHBoxLayout>

namespace ostrevane {

LiveSourceChips::LiveSourceChips(LiveActivity& live, QWidget* parent) : QWidget(parent), m_live(live)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    // The container follows its chips' widths as their texts and meters change.
    row->setSizeConstraint(QLayout::SetFixedSize);
    m_mic = new StatusChip(QString(), QString(), QColor(), false, nullptr, this);
    m_call = new StatusChip(QString(), QString(), QColor(), true, nullptr, this);
    m_mic->setObjectName(QStringLiteral("micChip"));
    m_call->setObjectName(QStringLiteral("callChip"));
    row->addWidget(m_mic);
    row->addWidget(m_call);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Each new bar count from either source re-runs the whole refresh, not just the meter.
    connect(&m_live, &LiveActivity::micBarsChanged, this, &LiveSourceChips::refresh);
    connect(&m_live, &LiveActivity::systemBarsChanged, this, &LiveSourceChips::refresh);
    // The flags start with the mic pending, so until the owner first calls setCaptureState the
    // chips read "Mic starting…" and "No call audio".
    refresh();
}

void LiveSourceChips::setCaptureState(bool micActive, bool micPending, bool systemActive)
{
    m_micActive = micActive;
    m_micPending = micPending;
    m_systemActive = systemActive;
    refresh();
}

namespace {

// Puts a meter in the chip, reusing the one it has; a chip without a meter has no trailing view.
void showMeter(StatusChip* chip, bool wanted, int bars, const QColor& color, bool dimmed)
{
    if (!wanted) {
        chip->setTrailing(nullptr);
        return;
    }
    // Reusing the meter keeps refresh from building a new widget on each level change; only a chip
    // whose trailing view is not a LevelBars gets a fresh one.
    auto* meter = qobject_cast<LevelBars*>(chip->trailing());
    if (!meter) {
        meter = new LevelBars(bars, color, dimmed);
        chip->setTrailing(meter);
    }
    meter->setBars(bars);
    meter->setColor(color);
    meter->setDimmed(dimmed);
}

} // namespace

void LiveSourceChips::refresh()
{
    const bool dark = DarkPalette::isDark(palette());
    const QColor blue = Theme::systemBlue(dark);
    const QColor orange = Theme::systemOrange(dark);

    // The mic is off only when it is neither active nor pending. Pending wins over active for the
    // text, and emphasis follows active alone, so a pending mic shows a dimmed meter on an
    // unemphasised chip.
    if (!m_micActive && !m_micPending) {
        m_mic->setIcon(QStringLiteral("mic.slash.fill"));
        m_mic->setText(QStringLiteral("Mic off"));
        m_mic->setColor(orange);
        m_mic->setEmphasized(true);
        showMeter(m_mic, false, 0, orange, false);
    } else {
        m_mic->setIcon(QStringLiteral("mic.fill"));
        m_mic->setText(m_micPending ? QStringLiteral("Mic starting\u2026") : QStringLiteral("You"));
        m_mic->setColor(blue);
        m_mic->setEmphasized(m_micActive);
        showMeter(m_mic, true, m_live.micBars(), blue, m_micPending);
    }

    // The call chip stays orange and emphasised whether or not call audio is captured; only its
    // icon, text and meter change.
    m_call->setColor(orange);
    m_call->setEmphasized(true);
    if (m_systemActive) {
        m_call->setIcon(QStringLiteral("speaker.wave.2.fill"));
        m_call->setText(QStringLiteral("Them"));
        showMeter(m_call, true, m_live.systemBars(), orange, false);
    } else {
        m_call->setIcon(QStringLiteral("speaker.slash.fill"));
        m_call->setText(QStringLiteral("No call audio"));
        showMeter(m_call, false, 0, orange, false);
    }
}

} // namespace ostrevane
