/*
 * Builds the advanced settings card in three parts: a transcription-engine selector with its
 * description and an on-device model status row, three pickers choosing language models from the
 * shared catalogue, and password fields for the user's API keys with a save button. The widgets
 * are tied to AppSettings and ApiKeys through Bindings, so an edit is written straight to the
 * store and a change made elsewhere flows back into the widget. Follow hooks keep the engine
 * description, the status row and the selector's enabled state current. Palette changes recolour
 * the red labels and the status row. Saving runs as a coroutine that checks guarded pointers after
 * its await before it touches the app state or this section.
 */
#include "control/AdvancedSettings.h"

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/CueBoard.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "engine/llm/LLMModel.h"
#include "ui/Bindings.h"
#include "ui/Card.h"
#include "ui/ChipButton.h"
#include "ui/DarkPalette.h"
#include "ui/Divider.h"
#include "ui/FieldLabel.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/SectionLabel.h"
#include "ui/SegmentedControl.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/WheelSafeComboBox.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// Only TranscriptionMode::Deepgram gets its own label; every other mode falls to the offline
// label.
QString engineLabel(TranscriptionMode mode)
{
    return mode == TranscriptionMode::Deepgram ? QStringLiteral("Deepgram") : QStringLiteral("Whisper (offline)");
}

// Same two-way split as engineLabel. refreshEngine puts this text under the selector.
QString engineDescription(TranscriptionMode mode)
{
    return mode == TranscriptionMode::Deepgram
               ? QStringLiteral("Cloud streaming. ~250 ms first-word latency. Requires Internet.")
               : QStringLiteral("On-device. ~1.5–3 s per chunk. Fully offline after a one-time ~1.5 GB download.");
}

// Built once and shared by all three pickers, in catalogue order. Each pair holds the display name
// and cost note joined by a dash, with the model's id beside it.
QList<std::pair<QString, QString>> catalogueEntries()
{
    QList<std::pair<QString, QString>> entries;
    for (const LLMModel& model : llmModelCatalogue())
        entries.append({model.displayName + QStringLiteral(" — ") + model.costNote, model.id});
    return entries;
}

} // namespace

// Builds the card from top to bottom. The follow hooks are registered last because their callbacks
// use m_engine, m_statusRow and the status labels, which must already exist.
AdvancedSettings::AdvancedSettings(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    AppSettings* settings = state.settings();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(16, Theme::orange());
    outer->addWidget(card);
    QVBoxLayout* stack = card->contentLayout();
    stack->setSpacing(14);

    stack->addWidget(new SectionLabel(QStringLiteral("Advanced — engine, models, your own API keys"), Theme::orange()),
                     0, Qt::AlignLeft);

    // Engine.
    auto* engineBlock = new QVBoxLayout;
    engineBlock->setSpacing(6);
    engineBlock->addWidget(new FieldLabel(QStringLiteral("Transcription engine")));
    // Segments are added in kAllTranscriptionModes order, and the same array goes to
    // Bindings::segments, so the n-th segment stands for the n-th mode. Adding segments in any
    // other order would pair them with the wrong modes.
    m_engine = new SegmentedControl;
    m_engine->setObjectName(QStringLiteral("engineControl"));
    for (TranscriptionMode mode : kAllTranscriptionModes)
        m_engine->addSegment(engineLabel(mode));
    Bindings::segments(m_engine, kAllTranscriptionModes, settings, &AppSettings::transcriptionModeChanged,
                       &AppSettings::transcriptionMode, &AppSettings::setTranscriptionMode);
    m_engine->setMaximumWidth(320);
    engineBlock->addWidget(m_engine, 0, Qt::AlignLeft);
    // Left empty here; refreshEngine fills it for the current mode.
    m_engineDescription = new PlainLabel({}, Fonts::make(11), Tone::secondary(), nullptr, {.wrap = true});
    m_engineDescription->setObjectName(QStringLiteral("engineDescription"));
    engineBlock->addWidget(m_engineDescription);

    // refreshEngine shows this row only in Whisper mode. refreshModelStatus sets its symbol, text
    // and colour.
    m_statusRow = new QWidget;
    m_statusRow->setObjectName(QStringLiteral("modelStatusRow"));
    auto* statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(5);
    m_statusSymbol = new SymbolLabel({}, 11);
    m_statusText = new PlainLabel({}, Fonts::make(11), {}, nullptr, {.wrap = true});
    m_statusText->setObjectName(QStringLiteral("modelStatusText"));
    statusLayout->addWidget(m_statusSymbol);
    // The stretch factor gives the text all the width the symbol leaves, so long status messages
    // wrap instead of widening the card.
    statusLayout->addWidget(m_statusText, 1);
    engineBlock->addWidget(m_statusRow);
    stack->addLayout(engineBlock);
    stack->addWidget(new Divider);

    // Models.
    const QList<std::pair<QString, QString>> entries = catalogueEntries();
    // One model picker: an object name plus the AppSettings signal, getter and setter for one
    // model id, so a single loop can build all three.
    struct Picker {
        const char* name;
        QString title;
        QString help;
        void (AppSettings::*notify)();
        const QString& (AppSettings::*getter)() const;
        void (AppSettings::*setter)(const QString&);
    };
    const Picker pickers[] = {
        {"suggestionModelPicker", QStringLiteral("Suggestions model"), QStringLiteral("Quality matters most here"),
         &AppSettings::suggestionModelIDChanged, &AppSettings::suggestionModelID, &AppSettings::setSuggestionModelID},
        {"translationModelPicker", QStringLiteral("Translation model"), QStringLiteral("Speed and cost matter most"),
         &AppSettings::translationModelIDChanged, &AppSettings::translationModelID,
         &AppSettings::setTranslationModelID},
        {"summaryModelPicker", QStringLiteral("Debrief model"), QStringLiteral("Structure + nuance"),
         &AppSettings::summaryModelIDChanged, &AppSettings::summaryModelID, &AppSettings::setSummaryModelID},
    };
    // Every picker gets its own combo box over the same entries; only the settings members differ.
    for (const Picker& picker : pickers) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(new PlainLabel(picker.title, Fonts::make(12, Fonts::Semibold)));
        titleRow->addWidget(new PlainLabel(QStringLiteral("· ") + picker.help, Fonts::make(11), Tone::secondary()));
        titleRow->addStretch(1);
        block->addLayout(titleRow);
        auto* box = new WheelSafeComboBox;
        box->setObjectName(QLatin1String(picker.name));
        box->setMaximumWidth(420);
        // The box grows to fit its longest entry, but never past the 420 px maximum set above.
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        Bindings::comboBox(box, entries, settings, picker.notify, picker.getter, picker.setter);
        block->addWidget(box, 0, Qt::AlignLeft);
        stack->addLayout(block);
    }
    stack->addWidget(new Divider);

    // Keys.
    stack->addWidget(new FieldLabel(QStringLiteral("Your own API keys (optional)"),
                                    QStringLiteral("Leave empty to use Ostrevane's managed service. A key entered here "
                                                   "is used directly and stored in your desktop keyring (Secret "
                                                   "Service).")));
    ApiKeys* keys = state.keys();
    // Ties each ApiKey value to its field and problem-label object names and to the ApiKeys
    // accessors for that key.
    struct KeyRow {
        ApiKey key;
        const char* name;
        const char* problemName;
        QString label;
        QString placeholder;
        void (ApiKeys::*notify)();
        const QString& (ApiKeys::*getter)() const;
        void (ApiKeys::*setter)(const QString&);
    };
    const KeyRow keyRows[] = {
        {ApiKey::OpenRouter, "openRouterKeyField", "openRouterKeyProblem", QStringLiteral("OpenRouter"),
         QStringLiteral("sk-or-v1-…"), &ApiKeys::openRouterKeyChanged, &ApiKeys::openRouterKey,
         &ApiKeys::setOpenRouterKey},
        {ApiKey::Deepgram, "deepgramKeyField", "deepgramKeyProblem", QStringLiteral("Deepgram"),
         QStringLiteral("Deepgram API key"), &ApiKeys::deepgramKeyChanged, &ApiKeys::deepgramKey,
         &ApiKeys::setDeepgramKey},
    };
    for (const KeyRow& keyRow : keyRows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* label = new PlainLabel(keyRow.label, Fonts::make(12));
        label->setFixedWidth(84);
        row->addWidget(label);
        auto* field = new QLineEdit;
        field->setObjectName(QLatin1String(keyRow.name));
        // Password echo hides the key while it is typed or shown.
        field->setEchoMode(QLineEdit::Password);
        field->setPlaceholderText(keyRow.placeholder);
        Bindings::lineEdit(field, keys, keyRow.notify, keyRow.getter, keyRow.setter);
        row->addWidget(field, 1);
        // A key that was refused, or a stored one that cannot be used, is named right under its field.
        auto* problem = new PlainLabel({}, Fonts::make(11), {}, nullptr, {.wrap = true});
        problem->setObjectName(QLatin1String(keyRow.problemName));
        problem->hide();
        // The red is chosen for a dark or light palette each time m_colors.apply runs: at the end
        // of the constructor and again on every palette change.
        m_colors.add(problem, [](const QPalette& palette) { return Theme::systemRed(DarkPalette::isDark(palette)); });
        auto* rowWithProblem = new QVBoxLayout;
        rowWithProblem->setSpacing(4);
        rowWithProblem->addLayout(row);
        rowWithProblem->addWidget(problem);
        // The indent is the label's fixed width (84) plus the row spacing (10), 94 px in all, so
        // the message starts under the text field rather than under the label.
        problem->setContentsMargins(84 + 10, 0, 0, 0);
        stack->addLayout(rowWithProblem);
        // The lambdas below outlive this loop and the keyRows array, so they capture this copy of
        // the key by value.
        const ApiKey key = keyRow.key;
        // keyProblem yields a text only when the key has a problem. Otherwise the label is cleared
        // and hidden.
        auto refreshProblem = [keys, problem, key] {
            const std::optional<QString> text = keys->keyProblem(key);
            problem->setText(text.value_or(QString()));
            problem->setVisible(text.has_value());
        };
        // apiKeyStateChanged fires for either key, so each row ignores changes to the other one.
        // The problem label is the context object, so the connection ends when that label is
        // destroyed.
        connect(keys, &ApiKeys::apiKeyStateChanged, problem, [refreshProblem, key](ApiKey changed) {
            if (changed == key)
                refreshProblem();
        });
        // Run once now so that a problem with a stored key shows before any signal arrives.
        refreshProblem();
    }

    auto* saveRow = new QHBoxLayout;
    m_saveError = new PlainLabel({}, Fonts::make(11), {}, nullptr, {.wrap = true});
    m_saveError->setObjectName(QStringLiteral("saveKeysError"));
    m_saveError->hide();
    m_colors.add(m_saveError, [](const QPalette& palette) { return Theme::systemRed(DarkPalette::isDark(palette)); });
    saveRow->addWidget(m_saveError, 1);
    auto* save = new ChipButton(QStringLiteral("key.fill"), QStringLiteral("Save keys to keyring"));
    save->setObjectName(QStringLiteral("saveKeysButton"));
    // The button only starts the save; the result comes back later through runSave.
    connect(save, &ChipButton::clicked, this, &AdvancedSettings::saveKeys);
    saveRow->addWidget(save, 0, Qt::AlignRight);
    stack->addLayout(saveRow);

    Bindings::follow(settings, this, &AppSettings::transcriptionModeChanged, &AppSettings::transcriptionMode,
                     [this](TranscriptionMode) { refreshEngine(); });
    // The engine cannot be switched while a session is running.
    Bindings::follow(state.session(), this, &SessionController::isRunningChanged, &SessionController::isRunning,
                     [this](bool running) { m_engine->setEnabled(!running); });
    Bindings::follow(state.onDeviceModel(), this, &OnDeviceModel::modelStatusChanged, &OnDeviceModel::modelStatus,
                     [this](const ModelStatus&) { refreshModelStatus(); });
    // Applies the palette-derived colours registered above. Later palette changes reach them
    // through changeEvent.
    m_colors.apply(palette());
}

// Shows the description for the current mode. The model status row appears only for Whisper, the
// one mode here that uses the on-device model.
void AdvancedSettings::refreshEngine()
{
    const TranscriptionMode mode = m_state.settings()->transcriptionMode();
    m_engineDescription->setText(engineDescription(mode));
    m_statusRow->setVisible(mode == TranscriptionMode::Whisper);
}

// Turns the model's state into a text, a symbol and a colour. Palette changes rerun it, because
// the colours depend on whether the palette is dark.
void AdvancedSettings::refreshModelStatus()
{
    const ModelStatus& status = m_state.onDeviceModel()->modelStatus();
    const bool dark = DarkPalette::isDark(palette());
    QString text;
    QString symbol;
    QColor color;
    switch (status.state) {
    case ModelStatus::State::Idle:
        text = QStringLiteral("Offline model not downloaded yet");
        symbol = QStringLiteral("icloud.and.arrow.down");
        color = DarkPalette::secondary(palette());
        break;
    case ModelStatus::State::Loading:
        text = QStringLiteral("Downloading Whisper… (~1.5 GB, one time)");
        symbol = QStringLiteral("arrow.down.circle");
        color = Theme::systemBlue(dark);
        break;
    case ModelStatus::State::Ready:
        // Ready with an empty message is the plain success. A non-empty message is shown as it
        // stands, in orange with a warning symbol.
        if (status.message.isEmpty()) {
            text = QStringLiteral("Offline model ready");
            symbol = QStringLiteral("checkmark.circle.fill");
            color = Theme::systemGreen(dark);
        } else { // ready, but too slow for live speech on this device: the note says both
            text = status.message;
            symbol = QStringLiteral("exclamationmark.triangle.fill");
            color = Theme::systemOrange(dark);
        }
        break;
    case ModelStatus::State::Failed:
        // The failure message is appended to a fixed prefix, so an empty message leaves only the
        // prefix.
        text = QStringLiteral("Whisper failed: ") + status.message;
        symbol = QStringLiteral("xmark.octagon.fill");
        color = Theme::systemRed(dark);
        break;
    }
    m_statusText->setText(text);
    m_statusSymbol->setSymbol(symbol);
    m_statusSymbol->setColor(color);
    // The text takes the symbol's colour, so the whole row reads in one tone.
    m_statusText->setTone(color);
}

// The task is not awaited, so saveKeys can return while the save is still pending. The QPointer
// lets the coroutine tell whether this section was destroyed in the meantime.
void AdvancedSettings::saveKeys()
{
    runSave(QPointer<AdvancedSettings>(this), &m_state);
}

// Static, so nothing is reached through an implicit this. After the await, both the section and
// the app state are used only after their pointers have been checked.
QCoro::Task<> AdvancedSettings::runSave(QPointer<AdvancedSettings> section, AppState* state)
{
    // If the app state is destroyed while the save is pending, nothing is reported at all.
    QPointer<AppState> guard(state);
    const Result<void> saved = co_await state->saveAPIKeys();
    if (!guard)
        co_return;
    // The notice tells what the key store answered, failure included.
    const QString failure = saved ? QString() : saved.error().description;
    // A failure is no success: it is shown as a notice, without the success mark.
    if (saved)
        state->showToast(QStringLiteral("Keys saved"));
    else
        state->cues()->showNotice(QStringLiteral("Keys not saved: ") + failure);
    // The toast or notice above goes out even if the section has closed. Only the inline error and
    // the signal need the section.
    if (!section)
        co_return;
    // A success clears any earlier error; a failure repeats the notice inline under the keys.
    section->m_saveError->setText(saved ? QString() : QStringLiteral("Keys not saved: ") + failure);
    section->m_saveError->setVisible(!saved);
    // Emitted on both success and failure, with the outcome as a bool.
    emit section->keysSaveFinished(bool(saved));
}

// The m_statusText check skips palette changes that arrive before the constructor has created the
// status labels, because refreshModelStatus uses them.
void AdvancedSettings::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && m_statusText) {
        m_colors.apply(palette());
        refreshModelStatus();
    }
    QWidget::changeEvent(event);
}

} // namespace ostrevane
