#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;

namespace ostrevane {

class AppSettings;
class SegmentedControl;
class ToggleSwitch;

// The last first-run page: the suggestion pace, the debrief language and live translation with its
// language. Every control writes its setting when the user picks a value and follows the setting when it
// changes elsewhere; the page keeps nothing of its own. A language outside `languages` is shown as no choice
// and left as it is until the user picks one.
class PersonalizeStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidthPx = 560;

    // `settings` outlives the page.
    PersonalizeStep(AppSettings& settings, const QStringList& languages, QWidget* parent = nullptr);

    SegmentedControl* pacePicker() const { return m_pace; }
    QLabel* paceDescriptionLabel() const { return m_paceDescription; }
    QComboBox* summaryLanguageMenu() const { return m_summaryLanguage; }
    ToggleSwitch* translationSwitch() const { return m_translation; }
    QComboBox* translationLanguageMenu() const { return m_translationLanguage; }
    // The "Translate into" section, present only while translation is on.
    QWidget* translationLanguageSection() const { return m_translationSection; }

private:
    SegmentedControl* m_pace = nullptr;
    QLabel* m_paceDescription = nullptr;
    QComboBox* m_summaryLanguage = nullptr;
    ToggleSwitch* m_translation = nullptr;
    QComboBox* m_translationLanguage = nullptr;
    QWidget* m_translationSection = nullptr;
};

} // namespace ostrevane
