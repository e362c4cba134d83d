/*
 * Keeps the live meters and caption current for the GUI. setCaption trims and throttles text and
 * arms a timer that clears it, followLevels polls a shared AudioLevels on a self-rearming tick,
 * and setBars and assignCaption emit only on a real change. reset stops both timers and zeroes
 * everything.
 */
#include "core/LiveActivity.h"

namespace ostrevane {

LiveActivity::LiveActivity(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_captionClear(clock), m_levelTick(clock)
{
}

void LiveActivity::setCaption(Speaker speaker, const QString& text, bool isFinal)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    const SteadyTime now = m_clock.steadyNow();
    // Only interim text is throttled, measured from the last caption shown. For example, interim
    // at 0 ms is shown, at 150 ms dropped and at 250 ms shown; a final caption always passes.
    if (!isFinal && m_lastCaptionAt && now - *m_lastCaptionAt < kInterimInterval)
        return;
    m_lastCaptionAt = now;
    assignCaption(LiveCaption{speaker, trimmed, isFinal});
    // The timer belongs to this object, so it dies with it and a newer caption restarts it.
    m_captionClear.start(kCaptionLifetime, [this] { assignCaption(std::nullopt); });
}

void LiveActivity::setBars(int bars, bool isSystem)
{
    // Mic bars are Speaker::Me and system bars Speaker::Them, as readLevels passes them.
    int& current = isSystem ? m_systemBars : m_micBars;
    if (current == bars)
        return;
    current = bars;
    if (isSystem)
        emit systemBarsChanged(bars);
    else
        emit micBarsChanged(bars);
}

void LiveActivity::followLevels(std::shared_ptr<const AudioLevels> levels)
{
    m_levels = std::move(levels);
    // Reads at once so the bars appear without waiting a tick; a null source stops the tick.
    readLevels();
}

void LiveActivity::readLevels()
{
    if (!m_levels) {
        m_levelTick.cancel();
        return;
    }
    setBars(m_levels->bars(Speaker::Me), false);
    setBars(m_levels->bars(Speaker::Them), true);
    // Each read re-arms the timer, so polling lasts until m_levels is reset.
    m_levelTick.start(kLevelTick, [this] { readLevels(); });
}

void LiveActivity::reset()
{
    m_levels.reset();
    m_levelTick.cancel();
    m_captionClear.cancel();
    assignCaption(std::nullopt);
    setBars(0, false);
    setBars(0, true);
}

void LiveActivity::assignCaption(OptionalLiveCaption caption)
{
    if (m_caption == caption)
        return;
    m_caption = std::move(caption);
    emit captionChanged();
}

} // namespace ostrevane
