#pragma once

#include "core/LiveCaption.h"
#include "engine/audio/AudioLevels.h"
#include "platform/Clock.h"

#include <QObject>

#include <memory>
#include <optional>

namespace ostrevane {

// What the live indicators show: the two level meters and the current caption. Lives on the GUI
// thread; every call and read happens there.
class LiveActivity : public QObject {
    Q_OBJECT
    Q_PROPERTY(int micBars READ micBars NOTIFY micBarsChanged)
    Q_PROPERTY(int systemBars READ systemBars NOTIFY systemBarsChanged)
    Q_PROPERTY(ostrevane::OptionalLiveCaption caption READ caption NOTIFY captionChanged)

public:
    static constexpr Milliseconds kInterimInterval{200};
    static constexpr Milliseconds kCaptionLifetime{5000};
    // How often the levels of a session are read: as often as a meter may report a new one.
    static constexpr Milliseconds kLevelTick{120};

    explicit LiveActivity(Clock& clock = Clock::system(), QObject* parent = nullptr);

    int micBars() const { return m_micBars; }
    int systemBars() const { return m_systemBars; }
    const OptionalLiveCaption& caption() const { return m_caption; }

    // Interim text (isFinal false) closer than 0.2 s to the previous caption is dropped; the caption
    // clears itself 5 s after it was last set.
    void setCaption(Speaker speaker, const QString& text, bool isFinal);
    void setBars(int bars, bool isSystem);
    // Shows a session's levels, read on a tick of its own, until reset().
    void followLevels(std::shared_ptr<const AudioLevels> levels);
    // Clears the caption and the bars and stops following levels.
    void reset();

signals:
    void micBarsChanged(int bars);
    void systemBarsChanged(int bars);
    void captionChanged();

private:
    void assignCaption(OptionalLiveCaption caption);
    void readLevels();

    Clock& m_clock;
    int m_micBars = 0;
    int m_systemBars = 0;
    OptionalLiveCaption m_caption;
    std::optional<SteadyTime> m_lastCaptionAt;
    SingleShotTimer m_captionClear;
    std::shared_ptr<const AudioLevels> m_levels;
    SingleShotTimer m_levelTick;
};

} // namespace ostrevane
