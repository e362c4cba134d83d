/*
 * Builds the header's microphone and meeting-audio meters, each paired with a warning chip, and
 * setCapture shows one of the two for each source. Each LevelBars starts from LiveActivity's
 * current bars and is updated through a queued connection that rereads the value on delivery. The
 * constructor starts with both sources shown as not captured until the first setCapture.
 */
#include "hud/AudioMeters.h"

#include "core/LiveActivity.h"
#include "hud/WarningChip.h"
#include "ui/Fonts.h"
#include "ui/LevelBars.h"
#include "ui/PlainLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace ostrevane {

const QString AudioMeters::kMicOffTooltip =
    QStringLiteral("Your microphone isn't being captured — everything is labelled as the other speaker. "
                   "See the Control window for the fix.");
// In the words of the system-audio capture's own errors: on Linux the meeting audio is recorded from the
// sound server's output monitor.
const QString AudioMeters::kNoCallAudioTooltip =
    QStringLiteral("System audio isn't being captured, so Ostrevane can't hear the other side. Check that the "
                   "sound server is running and an output is selected in the sound settings.");

namespace {

QFont tagFont() { return Fonts::make(8.5, Fonts::Bold, FontDesign::Monospaced); }

// The tag and bars share one widget, so visibility and tooltip apply to the pair.
QWidget* meter(QLabel* tag, LevelBars* bars, QWidget* parent)
{
    auto* part = new QWidget(parent);
    auto* row = new QHBoxLayout(part);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(tag, 0, Qt::AlignVCenter);
    row->addWidget(bars, 0, Qt::AlignVCenter);
    return part;
}

} // namespace

AudioMeters::AudioMeters(LiveActivity& live, QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    // The mic tag is kept as a member because setCapture changes its tone; the THEM tag is not.
    m_micTag = new PlainLabel(QStringLiteral("ME"), tagFont(), Theme::white(0.5));
    m_micBars = new LevelBars(live.micBars(), Theme::sky());
    m_micMeter = meter(m_micTag, m_micBars, this);
    m_micChip = new WarningChip(QStringLiteral("mic.slash.fill"), QStringLiteral("MIC OFF"), this);
    m_micChip->setToolTip(kMicOffTooltip);

    m_systemBars = new LevelBars(live.systemBars(), Theme::orange());
    m_systemMeter = meter(new PlainLabel(QStringLiteral("THEM"), tagFont(), Theme::white(0.5)), m_systemBars, this);
    m_systemMeter->setToolTip(QStringLiteral("Meeting audio (what the others say)"));
    m_systemChip = new WarningChip(QStringLiteral("speaker.slash.fill"), QStringLiteral("NO CALL AUDIO"), this);
    m_systemChip->setToolTip(kNoCallAudioTooltip);

    row->addWidget(m_micMeter, 0, Qt::AlignVCenter);
    row->addWidget(m_micChip, 0, Qt::AlignVCenter);
    row->addWidget(m_systemMeter, 0, Qt::AlignVCenter);
    row->addWidget(m_systemChip, 0, Qt::AlignVCenter);

    // Queued like every subscription of the views; the value read is the one current at delivery.
    LiveActivity* source = &live;
    // The bars are the connection's context, so it ends when they are destroyed; the signal's int
    // is ignored.
    connect(source, &LiveActivity::micBarsChanged, m_micBars,
            [source, bars = m_micBars](int) { bars->setBars(source->micBars()); }, Qt::QueuedConnection);
    connect(source, &LiveActivity::systemBarsChanged, m_systemBars,
            [source, bars = m_systemBars](int) { bars->setBars(source->systemBars()); }, Qt::QueuedConnection);
    setCapture(false, false, false);
}

void AudioMeters::setCapture(bool micActive, bool micPending, bool systemActive)
{
    // A pending mic still shows its meter, dimmed, with a fainter tag and a "Starting" tooltip;
    // the chip appears only when the mic is neither active nor pending.
    const bool micShown = micActive || micPending;
    m_micMeter->setVisible(micShown);
    m_micChip->setVisible(!micShown);
    m_micTag->setTone(Theme::white(micPending ? 0.3 : 0.5));
    m_micBars->setDimmed(micPending);
    m_micMeter->setToolTip(micPending ? QStringLiteral("Starting microphone…") : QStringLiteral("Your microphone"));
    // The meeting audio has no pending state: it is either metered or shown as the chip.
    m_systemMeter->setVisible(systemActive);
    m_systemChip->setVisible(!systemActive);
}

} // namespace ostrevane
