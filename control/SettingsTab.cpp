#include "control/SettingsTab.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/SessionController.h"
#include "control/AdvancedSettings.h"
#include "control/TabBindings.h"
#include "platform/HotKeyManager.h"
#include "ui/Card.h"
#include "ui/FieldLabel.h"
#include "ui/Fonts.h"
#include "ui/KeyCap.h"
#include "ui/SegmentedControl.h"
#include "ui/ShortcutKeys.h"
#include "ui/ToggleSwitch.h"
#include "ui/WheelSafeComboBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

QString paceLabel(SuggestionPace pace)
{
    switch (pace) {
    case SuggestionPace::Frequent:
        return QStringLiteral("Frequent");
    case SuggestionPace::Balanced:
        return QStringLiteral("Balanced");
    case SuggestionPace::Minimal:
        return QStringLiteral("Only when I ask");
    }
    return {};
}

QString paceDescription(SuggestionPace pace)
{
    switch (pace) {
    case SuggestionPace::Frequent:
        return QStringLiteral("Cues every few seconds. Best for fast-moving conversations where you want constant "
                              "ideas.");
    case SuggestionPace::Balanced:
        return QStringLiteral("Cues every ~15 s when the conversation shifts. Default — good signal-to-noise.");
    case SuggestionPace::Minimal:
        return QStringLiteral("No automatic cues. Press the ✨ button in the HUD whenever you want one.");
    }
    return {};
}

QList<std::pair<QString, QString>> languageEntries()
{
    QList<std::pair<QString, QString>> entries;
    for (const QString& name : SettingsTab::meetingLanguageOptions())
        entries.append({name, name});
    return entries;
}

Card* makeCard(int spacing)
{
    auto* card = new Card(16);
    card->contentLayout()->setSpacing(spacing);
    return card;
}

} // namespace

const QStringList& SettingsTab::meetingLanguageOptions()
{
    static const QStringList options{
        QStringLiteral("English"),   QStringLiteral("Serbian"),   QStringLiteral("Croatian"), QStringLiteral("Bosnian"),
        QStringLiteral("Slovenian"), QStringLiteral("Italian"),   QStringLiteral("German"),   QStringLiteral("French"),
        QStringLiteral("Spanish"),   QStringLiteral("Portuguese"), QStringLiteral("Russian"), QStringLiteral("Ukrainian"),
        QStringLiteral("Turkish"),   QStringLiteral("Greek"),     QStringLiteral("Dutch"),    QStringLiteral("Polish"),
        QStringLiteral("Czech"),     QStringLiteral("Romanian"),  QStringLiteral("Hungarian"), QStringLiteral("Arabic"),
        QStringLiteral("Hebrew"),    QStringLiteral("Hindi"),     QStringLiteral("Chinese"),  QStringLiteral("Japanese"),
        QStringLiteral("Korean")};
    return options;
}

bool SettingsTab::globalHotKeysWork()
{
    // Under XWayland the X11 grabs see keys only while one of our own windows has focus.
    return HotKeyManager::isAvailable() &&
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) != 0;
}

SettingsTab::SettingsTab(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    AppSettings* settings = state.settings();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(14);

    // Pace.
    Card* paceCard = makeCard(8);
    paceCard->addContent(new FieldLabel(QStringLiteral("Suggestion pace")));
    auto* pace = new SegmentedControl;
    pace->setObjectName(QStringLiteral("paceControl"));
    pace->setMaximumWidth(420);
    for (SuggestionPace value : kAllSuggestionPaces) {
        const int index = pace->addSegment(paceLabel(value));
        connect(pace->segment(index), &QAbstractButton::clicked, settings,
                [settings, value] { settings->setSuggestionPace(value); });
    }
    tabs::follow(settings, pace, &AppSettings::suggestionPaceChanged, &AppSettings::suggestionPace,
                 [this, pace](SuggestionPace value) {
                     const QSignalBlocker blocker(pace);
                     pace->setCurrentIndex(int(value));
                     refreshPaceDescription();
                 });
    paceCard->addContent(pace, 0, Qt::AlignLeft);
    m_paceDescription = tabs::makeLabel({}, Fonts::make(11), true);
    m_paceDescription->setObjectName(QStringLiteral("paceDescription"));
    m_colors.add(m_paceDescription, TabColors::secondary());
    paceCard->addContent(m_paceDescription);
    root->addWidget(paceCard);

    // Languages.
    Card* languageCard = makeCard(14);
    auto* meetingBlock = new QVBoxLayout;
    meetingBlock->setSpacing(6);
    meetingBlock->addWidget(new FieldLabel(
        QStringLiteral("Meeting language"),
        QStringLiteral("What's spoken on the call. **Multi** auto-detects English, Spanish, French, German, Hindi, "
                       "Russian, Portuguese, Japanese, Italian and Dutch — even mixed. For anything else (Serbian, "
                       "Croatian, Polish, Turkish, Arabic…) pick the language, or the transcript will be garbage.")));
    m_meetingLanguage = new WheelSafeComboBox;
    m_meetingLanguage->setObjectName(QStringLiteral("meetingLanguagePicker"));
    m_meetingLanguage->setMaximumWidth(260);
    m_meetingLanguage->setMinimumWidth(200);
    QList<std::pair<QString, QString>> meetingEntries{{multiLanguageLabel(), QStringLiteral("Multi")}, {QString(), QString()}};
    meetingEntries += languageEntries();
    tabs::bindComboBox(m_meetingLanguage, meetingEntries, settings, &AppSettings::meetingLanguageChanged,
                       &AppSettings::meetingLanguage, &AppSettings::setMeetingLanguage);
    meetingBlock->addWidget(m_meetingLanguage, 0, Qt::AlignLeft);
    languageCard->contentLayout()->addLayout(meetingBlock);
    languageCard->addContent(tabs::makeDivider());
    auto* summaryBlock = new QVBoxLayout;
    summaryBlock->setSpacing(6);
    summaryBlock->addWidget(new FieldLabel(QStringLiteral("Debrief language"),
                                           QStringLiteral("The summary and PDF are written in this language, "
                                                          "whatever was spoken.")));
    auto* summaryLanguage = new WheelSafeComboBox;
    summaryLanguage->setObjectName(QStringLiteral("summaryLanguagePicker"));
    summaryLanguage->setMaximumWidth(260);
    summaryLanguage->setMinimumWidth(200);
    tabs::bindComboBox(summaryLanguage, languageEntries(), settings, &AppSettings::summaryLanguageChanged,
                       &AppSettings::summaryLanguage, &AppSettings::setSummaryLanguage);
    summaryBlock->addWidget(summaryLanguage, 0, Qt::AlignLeft);
    languageCard->contentLayout()->addLayout(summaryBlock);
    root->addWidget(languageCard);

    // Translation.
    Card* translationCard = makeCard(10);
    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(10);
    auto* translationLabel = new FieldLabel(QStringLiteral("Live translation"),
                                            QStringLiteral("Every line, translated into a second floating HUD about a "
                                                           "second after it's spoken."));
    switchRow->addWidget(translationLabel, 1);
    m_translationSwitch = new ToggleSwitch;
    m_translationSwitch->setObjectName(QStringLiteral("translationSwitch"));
    tabs::bindCheckable(m_translationSwitch, settings, &AppSettings::translationEnabledChanged,
                        &AppSettings::translationEnabled, &AppSettings::setTranslationEnabled);
    switchRow->addWidget(m_translationSwitch, 0, Qt::AlignTop);
    translationCard->contentLayout()->addLayout(switchRow);

    m_translateRow = new QWidget;
    m_translateRow->setObjectName(QStringLiteral("translateRow"));
    auto* translateLayout = new QHBoxLayout(m_translateRow);
    translateLayout->setContentsMargins(0, 0, 0, 0);
    translateLayout->setSpacing(10);
    QLabel* translateInto = tabs::makeLabel(QStringLiteral("Translate into"), Fonts::make(12));
    m_colors.add(translateInto, TabColors::secondary());
    translateLayout->addWidget(translateInto);
    auto* translationLanguage = new WheelSafeComboBox;
    translationLanguage->setObjectName(QStringLiteral("translationLanguagePicker"));
    translationLanguage->setMaximumWidth(200);
    translationLanguage->setMinimumWidth(140);
    tabs::bindComboBox(translationLanguage, languageEntries(), settings, &AppSettings::translationLanguageChanged,
                       &AppSettings::translationLanguage, &AppSettings::setTranslationLanguage);
    translateLayout->addWidget(translationLanguage);
    translateLayout->addStretch(1);
    auto* showHUD = new QCheckBox(QStringLiteral("Show translation HUD"));
    showHUD->setObjectName(QStringLiteral("showTranslationHUD"));
    showHUD->setFont(Fonts::make(12));
    tabs::bindCheckable(showHUD, &state, &AppState::translationHUDVisibleChanged, &AppState::translationHUDVisible,
                        &AppState::setTranslationHUDVisible);
    translateLayout->addWidget(showHUD);
    translationCard->addContent(m_translateRow);
    tabs::follow(settings, m_translateRow, &AppSettings::translationEnabledChanged, &AppSettings::translationEnabled,
                 [this](bool enabled) { m_translateRow->setVisible(enabled); });

    m_translationNote = tabs::makeLabel(QStringLiteral("Turning translation on or off applies from the next session."),
                                        Fonts::make(11), true);
    m_translationNote->setObjectName(QStringLiteral("translationNote"));
    m_colors.add(m_translationNote, TabColors::secondary());
    translationCard->addContent(m_translationNote);
    root->addWidget(translationCard);

    // Shortcuts.
    Card* shortcutsCard = makeCard(10);
    m_shortcutsCard = shortcutsCard;
    m_shortcutsCard->setObjectName(QStringLiteral("shortcutsCard"));
    shortcutsCard->addContent(new FieldLabel(QStringLiteral("Keyboard shortcuts"),
                                             QStringLiteral("Global — they work from inside Zoom, Meet, or anything "
                                                            "else.")));
    if (!globalHotKeysWork()) {
        QLabel* note = tabs::makeLabel(QStringLiteral("Not in this session: global shortcuts need an X11 desktop "
                                                      "session. On Wayland the first four do nothing; %1 still "
                                                      "works in this window.")
                                           .arg(ShortcutKeys::text(ShortcutKeys::startStop())),
                                       Fonts::make(11), true);
        note->setObjectName(QStringLiteral("hotKeysUnavailableNote"));
        m_colors.add(note, TabColors::secondary());
        shortcutsCard->addContent(note);
    }
    const std::pair<QKeySequence, QString> shortcuts[] = {
        {ShortcutKeys::toggleHUD(), QStringLiteral("Show / hide the suggestion HUD")},
        {ShortcutKeys::askAnything(), QStringLiteral("Ask anything — jumps into the HUD's question field")},
        {ShortcutKeys::reapplyStealth(), QStringLiteral("Re-apply stealth (rebuild HUD panels)")},
        {ShortcutKeys::toggleAdvanced(), QStringLiteral("Show / hide advanced settings")},
        {ShortcutKeys::startStop(), QStringLiteral("Start / stop the session (in this window)")},
    };
    // The keys are written out ("Ctrl+Shift+Return"): their column is as wide as the widest cap.
    QList<KeyCap*> caps;
    int capColumnWidth = 0;
    for (const auto& [keys, description] : shortcuts) {
        caps.append(new KeyCap(ShortcutKeys::text(keys)));
        capColumnWidth = std::max(capColumnWidth, caps.back()->sizeHint().width());
    }
    for (int i = 0; i < caps.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* capColumn = new QWidget;
        capColumn->setFixedWidth(capColumnWidth);
        auto* capLayout = new QHBoxLayout(capColumn);
        capLayout->setContentsMargins(0, 0, 0, 0);
        capLayout->addWidget(caps[i], 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(capColumn, 0, Qt::AlignTop);
        row->addWidget(tabs::makeLabel(shortcuts[i].second, Fonts::make(12), true), 1);
        shortcutsCard->contentLayout()->addLayout(row);
    }
    root->addWidget(shortcutsCard);
    root->addStretch(1);

    tabs::follow(state.session(), this, &SessionController::isRunningChanged, &SessionController::isRunning,
                 [this](bool) { refreshRunning(); });
    tabs::follow(settings, this, &AppSettings::debugMenuVisibleChanged, &AppSettings::debugMenuVisible,
                 [this](bool) { refreshAdvanced(); });
    m_colors.apply(palette());
}

void SettingsTab::refreshPaceDescription()
{
    if (!m_paceDescription)
        return; // the pace control shows its value before the description exists
    QString text = paceDescription(m_state.settings()->suggestionPace());
    if (m_state.session()->isRunning())
        text += QStringLiteral(" Applies from the next session.");
    m_paceDescription->setText(text);
}

void SettingsTab::refreshRunning()
{
    const bool running = m_state.session()->isRunning();
    m_meetingLanguage->setEnabled(!running);
    m_translationSwitch->setEnabled(!running);
    m_translationNote->setVisible(running);
    refreshPaceDescription();
}

void SettingsTab::refreshAdvanced()
{
    const bool visible = m_state.settings()->debugMenuVisible();
    if (visible && !m_advanced) {
        m_advanced = new AdvancedSettings(m_state);
        m_advanced->setObjectName(QStringLiteral("advancedSettings"));
        auto* root = static_cast<QVBoxLayout*>(layout());
        // Below the shortcuts card, above the closing stretch.
        root->insertWidget(root->indexOf(m_shortcutsCard) + 1, m_advanced);
    } else if (!visible && m_advanced) {
        m_advanced->hide();
        m_advanced->deleteLater();
        m_advanced = nullptr;
    }
}

void SettingsTab::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        m_colors.apply(palette());
    QWidget::changeEvent(event);
}

} // namespace ostrevane
