#pragma once

#include "model/SessionModels.h"

#include <QWidget>

class QLabel;

namespace ostrevane {

class Clock;
class SpeakerPill;
class WrappedText;

// One live translation: the speaker's badge and the age, then the original and the translation side
// by side in two equal columns of wrapped, selectable text (long tokens break where the line ends). Older cards are drawn dimmed.
class TranslationCard : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kOlderOpacity = 0.72;

    // `clock` tells the age; it outlives the card.
    TranslationCard(const TranslatedUtterance& entry, bool isLatest, const Clock& clock, QWidget* parent = nullptr);

    const TranslatedUtterance& entry() const { return m_entry; }
    // Shows a changed translation of the same utterance.
    void setEntry(const TranslatedUtterance& entry);
    bool isLatest() const { return m_latest; }
    void setLatest(bool latest);
    qreal opacity() const;
    // Reads the age again.
    void refreshAge();

    SpeakerPill* badge() const { return m_badge; }
    QLabel* ageLabel() const { return m_age; }
    WrappedText* originalLabel() const { return m_original; }
    WrappedText* translatedLabel() const { return m_translated; }
    QWidget* originalBlock() const { return m_originalBlock; }
    QWidget* translationBlock() const { return m_translationBlock; }

private:
    TranslatedUtterance m_entry;
    const Clock& m_clock;
    bool m_latest = true;
    SpeakerPill* m_badge;
    QLabel* m_age;
    QWidget* m_originalBlock;
    QWidget* m_translationBlock;
    WrappedText* m_original;
    WrappedText* m_translated;
};

} // namespace ostrevane
