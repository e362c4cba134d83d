#pragma once

#include "model/SessionModels.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;

namespace ostrevane {

class Clock;

// One live translation: the speaker's badge and the age, then the original and the translation side
// by side in two equal columns of wrapped, selectable text. Older cards are drawn dimmed.
class TranslationCard : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kOlderOpacity = 0.72;

    // The age is read from `clock` when the card is made and is not refreshed.
    TranslationCard(const TranslatedUtterance& entry, bool isLatest, const Clock& clock, QWidget* parent = nullptr);

    const TranslatedUtterance& entry() const { return m_entry; }
    // Shows a changed translation of the same utterance.
    void setEntry(const TranslatedUtterance& entry);
    bool isLatest() const { return m_latest; }
    void setLatest(bool latest);
    qreal opacity() const;

    QLabel* badge() const { return m_badge; }
    QLabel* ageLabel() const { return m_age; }
    QLabel* originalLabel() const { return m_original; }
    QLabel* translatedLabel() const { return m_translated; }
    QWidget* originalBlock() const { return m_originalBlock; }
    QWidget* translationBlock() const { return m_translationBlock; }

private:
    TranslatedUtterance m_entry;
    bool m_latest = true;
    QGraphicsOpacityEffect* m_opacity;
    QLabel* m_badge;
    QLabel* m_age;
    QWidget* m_originalBlock;
    QWidget* m_translationBlock;
    QLabel* m_original;
    QLabel* m_translated;
};

} // namespace ostrevane
