/*
 * Builds the settings tab as a column of cards (pace, languages, translation, shortcuts), with
 * each control wired through Bindings so it shows and writes its value in AppSettings or AppState.
 * The small refresh methods react to signals rather than to the controls. A running session locks
 * the meeting language and the translation switch and adds next-session notes. The registered hot
 * keys decide which global shortcut rows are dimmed and marked unavailable. The debug-menu flag
 * creates or removes the advanced section below the shortcuts card.
 */
#include "control/SettingsTab.h"

#include "control/AdvancedSettings.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/SessionController.h"
#include "platform/HotKeyManager.h"
#include "ui/Bindings.h"
#include "ui/Card.h"
#include "ui/ChoiceTexts.h"
#include "ui/Divider.h"
#include "ui/FieldLabel.h"
#include "ui/Fonts.h"
#include "ui/KeyCap.h"
#include "ui/PlainLabel.h"
#include "ui/SegmentedControl.h"
#include "ui/ShortcutKeys.h"
#include "ui/ToggleSwitch.h"
#include "ui/WheelSafeComboBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <optional>

namespace ostrevane {

namespace {

// Rebuilt on each call, so the debrief and translation pickers and the meeting picker each get
// their own copy of the same language list.
QList<std::pair<QString, QString>> languageEntries()
{
    return Bindings::entries(ChoiceTexts::meetingLanguages());
}

// Cards here differ only in the spacing between their contents.
Card* makeCard(int spacing)
{
    auto* card = new Card(16);
    card->contentLayout()->setSpacing(spacing);
    return card;
}

} // namespace

// An unset XDG_SESSION_TYPE counts as not Wayland, so only an explicit Wayland session, in any
// letter case, turns global shortcuts off.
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
    for (SuggestionPace value : kAllSuggestionPaces)
        pace->addSegment(ChoiceTexts::paceLabel(value));
    // The segments are added by walking kAllSuggestionPaces, the same array handed to
    // Bindings::segments, so each segment's position matches its pace value.
    Bindings::segments(pace, kAllSuggestionPaces, settings, &AppSettings::suggestionPaceChanged,
                       &AppSettings::suggestionPace, &AppSettings::setSuggestionPace);
    paceCard->addContent(pace, 0, Qt::AlignLeft);
    // Starts empty; its text comes only from refreshPaceDescription, which the follow below runs
    // on pace changes and refreshRunning runs on session changes.
    m_paceDescription =
        new PlainLabel({}, Fonts::withSymbols(Fonts::make(11)), Tone::secondary(), nullptr, {.wrap = true});
    m_paceDescription->setObjectName(QStringLiteral("paceDescription"));
    // The new pace is ignored because refreshPaceDescription reads it back from settings itself
    // and also needs the running state for its trailing note.
    Bindings::follow(settings, m_paceDescription, &AppSettings::suggestionPaceChanged, &AppSettings::suggestionPace,
                     [this](SuggestionPace) { refreshPaceDescription(); });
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
    // "Multi" heads the meeting list and appears only here; the debrief and translation pickers
    // offer just the concrete languages.
    QList<std::pair<QString, QString>> meetingEntries{{ChoiceTexts::multiLanguageLabel(), QStringLiteral("Multi")},
                                                      {QString(), QString()}};
    meetingEntries += languageEntries();
    Bindings::comboBox(m_meetingLanguage, meetingEntries, settings, &AppSettings::meetingLanguageChanged,
                       &AppSettings::meetingLanguage, &AppSettings::setMeetingLanguage);
    meetingBlock->addWidget(m_meetingLanguage, 0, Qt::AlignLeft);
    languageCard->contentLayout()->addLayout(meetingBlock);
    languageCard->addContent(new Divider);
    auto* summaryBlock = new QVBoxLayout;
    summaryBlock->setSpacing(6);
    summaryBlock->addWidget(new FieldLabel(QStringLiteral("Debrief language"),
                                           QStringLiteral("The summary and PDF are written in this language, "
                                                          "whatever was spoken.")));
    // Kept only as a local because refreshRunning never locks it: the debrief language can still
    // change during a session.
    auto* summaryLanguage = new WheelSafeComboBox;
    summaryLanguage->setObjectName(QStringLiteral("summaryLanguagePicker"));
    summaryLanguage->setMaximumWidth(260);
    summaryLanguage->setMinimumWidth(200);
    Bindings::comboBox(summaryLanguage, languageEntries(), settings, &AppSettings::summaryLanguageChanged,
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
    Bindings::checkable(m_translationSwitch, settings, &AppSettings::translationEnabledChanged,
                        &AppSettings::translationEnabled, &AppSettings::setTranslationEnabled);
    switchRow->addWidget(m_translationSwitch, 0, Qt::AlignTop);
    translationCard->contentLayout()->addLayout(switchRow);

    // Shown only while translation is enabled, through the follow on translationEnabledChanged
    // further down.
    m_translateRow = new QWidget;
    m_translateRow->setObjectName(QStringLiteral("translateRow"));
    auto* translateLayout = new QHBoxLayout(m_translateRow);
    translateLayout->setContentsMargins(0, 0, 0, 0);
    translateLayout->setSpacing(10);
    auto* translateInto = new PlainLabel(QStringLiteral("Translate into"), Fonts::make(12), Tone::secondary());
    translateLayout->addWidget(translateInto);
    auto* translationLanguage = new WheelSafeComboBox;
    translationLanguage->setObjectName(QStringLiteral("translationLanguagePicker"));
    translationLanguage->setMaximumWidth(200);
    translationLanguage->setMinimumWidth(140);
    Bindings::comboBox(translationLanguage, languageEntries(), settings, &AppSettings::translationLanguageChanged,
                       &AppSettings::translationLanguage, &AppSettings::setTranslationLanguage);
    translateLayout->addWidget(translationLanguage);
    translateLayout->addStretch(1);
    auto* showHUD = new QCheckBox(QStringLiteral("Show translation HUD"));
    showHUD->setObjectName(QStringLiteral("showTranslationHUD"));
    showHUD->setFont(Fonts::make(12));
    // Unlike the other controls, this checkbox writes to AppState rather than AppSettings.
    Bindings::checkable(showHUD, &state, &AppState::translationHUDVisibleChanged, &AppState::translationHUDVisible,
                        &AppState::setTranslationHUDVisible);
    translateLayout->addWidget(showHUD);
    translationCard->addContent(m_translateRow);
    Bindings::follow(settings, m_translateRow, &AppSettings::translationEnabledChanged,
                     &AppSettings::translationEnabled, [this](bool enabled) { m_translateRow->setVisible(enabled); });

    // Hidden unless a session is running; refreshRunning toggles it.
    m_translationNote = new PlainLabel(QStringLiteral("Turning translation on or off applies from the next session."),
                                       Fonts::make(11), Tone::secondary(), nullptr, {.wrap = true});
    m_translationNote->setObjectName(QStringLiteral("translationNote"));
    translationCard->addContent(m_translationNote);
    root->addWidget(translationCard);

    // Shortcuts.
    Card* shortcutsCard = makeCard(10);
    m_shortcutsCard = shortcutsCard;
    m_shortcutsCard->setObjectName(QStringLiteral("shortcutsCard"));
    shortcutsCard->addContent(new FieldLabel(QStringLiteral("Keyboard shortcuts"),
                                             QStringLiteral("Global — they work from inside Zoom, Meet, or anything "
                                                            "else.")));
    // %1 is filled with the start/stop keys, the one shortcut in the table below that has no
    // global hot key and so still works in this window.
    if (!globalHotKeysWork()) {
        auto* note = new PlainLabel(QStringLiteral("Not in this session: global shortcuts need an X11 desktop "
                                                   "session. On Wayland the first four do nothing; %1 still works "
                                                   "in this window.")
                                        .arg(ShortcutKeys::text(ShortcutKeys::startStop())),
                                    Fonts::make(11), Tone::secondary(), nullptr, {.wrap = true});
        note->setObjectName(QStringLiteral("hotKeysUnavailableNote"));
        shortcutsCard->addContent(note);
    }
    // Four rows name the AppState hot key that the shell must register; the start/stop row has
    // none and is never marked or dimmed.
    const struct {
        QKeySequence keys;
        QString description;
        std::optional<AppState::HotKey> global; // the last one works in this window only
    } shortcuts[] = {
        {ShortcutKeys::toggleHUD(), QStringLiteral("Show / hide the suggestion HUD"), AppState::HotKey::ToggleHUD},
        {ShortcutKeys::askAnything(), QStringLiteral("Ask anything — jumps into the HUD's question field"),
         AppState::HotKey::Ask},
        {ShortcutKeys::reapplyStealth(), QStringLiteral("Re-apply stealth (rebuild HUD panels)"),
         AppState::HotKey::Rebuild},
        {ShortcutKeys::toggleAdvanced(), QStringLiteral("Show / hide advanced settings"), AppState::HotKey::DebugMenu},
        {ShortcutKeys::startStop(), QStringLiteral("Start / stop the session (in this window)"), std::nullopt},
    };
    // The keys are written out ("Ctrl+Shift+Return"): their column is as wide as the widest cap.
    QList<KeyCap*> caps;
    // Two passes: all caps are created first to find the widest size hint, then every row gets a
    // cap column of that width so the descriptions line up. With cap widths of 60, 95 and 80,
    // every column is 95 wide.
    int capColumnWidth = 0;
    for (const auto& shortcut : shortcuts) {
        caps.append(new KeyCap(ShortcutKeys::text(shortcut.keys)));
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
        auto* description = new PlainLabel(shortcuts[i].description, Fonts::make(12), {}, nullptr, {.wrap = true});
        row->addWidget(description, 1);
        // Only rows tied to a global hot key get the "Unavailable here" mark and an entry in
        // m_hotKeyRows for refreshHotKeys to update.
        if (const std::optional<AppState::HotKey> global = shortcuts[i].global) {
            // A global key the shell could not register (no X11 here, or another program holds the
            // combination) does nothing: the row says so.
            auto* mark = new PlainLabel(QStringLiteral("Unavailable here"), Fonts::make(11, Fonts::Medium),
                                        Tone::secondary());
            mark->setObjectName(QStringLiteral("hotKeyUnavailable"));
            mark->setContentsMargins(0, 2, 0, 0); // on the description's first line, in its smaller size
            mark->setToolTip(QStringLiteral("This shortcut could not be set up: another program uses it, or this "
                                            "desktop session has no global shortcuts."));
            row->addWidget(mark, 0, Qt::AlignTop);
            m_hotKeyRows.append({*global, mark, capColumn, description});
        }
        shortcutsCard->contentLayout()->addLayout(row);
    }
    // Connected before the first call, so the rows match the current registration right away and
    // follow every later change.
    connect(&state, &AppState::registeredHotKeysChanged, this, &SettingsTab::refreshHotKeys);
    refreshHotKeys();
    root->addWidget(shortcutsCard);
    root->addStretch(1);

    // Locks and unlocks the session-bound controls and updates the pace note as sessions start and
    // stop.
    Bindings::follow(state.session(), this, &SessionController::isRunningChanged, &SessionController::isRunning,
                     [this](bool) { refreshRunning(); });
    // Adds or removes the advanced section as the debug-menu setting flips.
    Bindings::follow(settings, this, &AppSettings::debugMenuVisibleChanged, &AppSettings::debugMenuVisible,
                     [this](bool) { refreshAdvanced(); });
}

void SettingsTab::refreshHotKeys()
{
    // One flag set is read once, then each stored row is checked against its own key.
    const AppState::HotKeys registered = m_state.registeredHotKeys();
    for (const HotKeyRow& row : std::as_const(m_hotKeyRows)) {
        const bool available = registered.testFlag(row.key);
        row.unavailable->setVisible(!available);
        // Dimmed as a disabled row is; the mark itself stays legible, with its reason in its tooltip. A key
        // cap draws in its own colours whatever its state: its column is shown at the disabled text's strength.
        row.description->setEnabled(available);
        row.capColumn->setEnabled(available);
        // Setting a null effect removes the dimming; a new effect is created only when none is
        // present, so repeated refreshes of an unavailable row reuse the one already set.
        if (available) {
            row.capColumn->setGraphicsEffect(nullptr);
        } else if (!row.capColumn->graphicsEffect()) {
            auto* dim = new QGraphicsOpacityEffect(row.capColumn);
            dim->setOpacity(0.45);
            row.capColumn->setGraphicsEffect(dim);
        }
    }
}

void SettingsTab::refreshPaceDescription()
{
    QString text = ChoiceTexts::paceDescription(m_state.settings()->suggestionPace());
    // Pace changes made during a session take effect only on the next one, and the description
    // says so.
    if (m_state.session()->isRunning())
        text += QStringLiteral(" Applies from the next session.");
    m_paceDescription->setText(text);
}

void SettingsTab::refreshRunning()
{
    const bool running = m_state.session()->isRunning();
    // Only the meeting language and the translation switch are locked while running; the debrief
    // language, translation target and HUD checkbox stay editable.
    m_meetingLanguage->setEnabled(!running);
    m_translationSwitch->setEnabled(!running);
    m_translationNote->setVisible(running);
    refreshPaceDescription();
}

void SettingsTab::refreshAdvanced()
{
    const bool visible = m_state.settings()->debugMenuVisible();
    // Created lazily on the first switch-on. The root holds pace, language, translation and
    // shortcuts at 0 to 3 and the stretch at 4, so the section is inserted at 4 and the stretch
    // moves to 5.
    if (visible && !m_advanced) {
        m_advanced = new AdvancedSettings(m_state);
        m_advanced->setObjectName(QStringLiteral("advancedSettings"));
        auto* root = static_cast<QVBoxLayout*>(layout());
        // Below the shortcuts card, above the closing stretch.
        root->insertWidget(root->indexOf(m_shortcutsCard) + 1, m_advanced);
    } else if (!visible && m_advanced) {
        // Hidden first so it leaves the view at once, while deleteLater defers the actual
        // destruction to the event loop; clearing the pointer now means a quick switch back on
        // builds a fresh section rather than reusing the dying one.
        m_advanced->hide();
        m_advanced->deleteLater();
        m_advanced = nullptr;
    }
}

} // namespace ostrevane
