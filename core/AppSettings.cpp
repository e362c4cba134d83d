/*
 * Builds the user's settings from a QSettings store and writes each later assignment back to it.
 * At construction every field is read through the settings_read helpers, which give the field's
 * default when a key is missing or holds an unsuitable type. Each setter comes from one macro that
 * hands the field, the store, the key name and the change signal to assignPersisted. The store's
 * AppSettingsWriter, when there is one, reports failed and recovered writes, and fileProblem turns
 * them, or an unusable settings file, into text for the user.
 */
#include "core/AppSettings.h"

#include "core/AppSettingsWriter.h"
#include "core/PersistedSetting.h"

#include <QDir>

namespace ostrevane {

namespace settings_read {

// Checks contains first, so a missing key gives the fallback, while a present key of any type goes
// through toBool.
bool boolean(const QSettings& settings, const char* key, bool fallback)
{
    const QString name = QLatin1String(key);
    return settings.contains(name) ? settings.value(name).toBool() : fallback;
}

// Scalars are taken as text, so a stored Int 5 gives "5". Any other type gives the fallback,
// including the invalid value a missing key returns and a list.
QString text(const QSettings& settings, const char* key, const QString& fallback)
{
    const QVariant value = settings.value(QLatin1String(key));
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return fallback;
    }
}

// Only a stored string counts, and anything else gives nullopt. The enum settings below therefore
// fall back when a key holds another type.
std::optional<QString> rawText(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace settings_read

AppSettings::AppSettings(QSettings& store, std::optional<QString> unusableFile, std::optional<QString> remedy,
                         QObject* parent)
    : QObject(parent), m_store(store), m_unusableFile(std::move(unusableFile)), m_remedy(std::move(remedy))
{
    // of may give no writer. Then failed writes are never reported, and fileProblem speaks only of
    // an unusable file.
    if (AppSettingsWriter* writer = AppSettingsWriter::of(m_store)) {
        connect(writer, &AppSettingsWriter::writeFailed, this, [this](const QString& path) { setWriteFailure(path); });
        connect(writer, &AppSettingsWriter::writeRecovered, this, [this] { setWriteFailure(std::nullopt); });
    }
    using namespace settings_read;
    const QSettings& s = m_store;
    m_stealthMode = boolean(s, "stealthMode", false);
    m_onboardingCompleted = boolean(s, "onboardingCompleted", false);
    m_debugMenuVisible = boolean(s, "debugMenuVisible", false);
    m_suggestionModelID = text(s, "suggestionModelID", QLatin1String(kDefaultSuggestionModelID));
    m_translationModelID = text(s, "translationModelID", QLatin1String(kDefaultTranslationModelID));
    m_summaryModelID = text(s, "summaryModelID", QLatin1String(kDefaultSummaryModelID));
    m_summaryLanguage = text(s, "summaryLanguage", QLatin1String(kDefaultSummaryLanguage));
    m_meetingLanguage = text(s, "meetingLanguage", QLatin1String(kDefaultMeetingLanguage));
    m_translationEnabled = boolean(s, "translationEnabled", false);
    m_translationLanguage = text(s, "translationLanguage", QLatin1String(kDefaultTranslationLanguage));
    const std::optional<QString> pace = rawText(s, "suggestionPace");
    // Both a missing value and text that suggestionPaceFromRaw does not recognise give Balanced.
    m_suggestionPace = pace ? suggestionPaceFromRaw(*pace).value_or(SuggestionPace::Balanced) : SuggestionPace::Balanced;
    const std::optional<QString> mode = rawText(s, "transcriptionMode");
    // Only text exactly equal to Whisper's raw value selects Whisper. Missing, non-string or any
    // other text gives Deepgram.
    m_transcriptionMode = mode && *mode == rawValue(TranscriptionMode::Whisper) ? TranscriptionMode::Whisper
                                                                                : TranscriptionMode::Deepgram;
}

QString AppSettings::fileProblem() const
{
    // A store kept away from an unusable file writes without fail, and is still not saved: that stays first.
    if (m_unusableFile && m_remedy)
        return tr("%1. Ostrevane runs with the default settings until you run: %2").arg(*m_unusableFile, *m_remedy);
    if (m_unusableFile)
        return tr("%1. Ostrevane runs with the default settings until it is moved away.").arg(*m_unusableFile);
    if (m_writeFailedPath)
        return tr("Changes could not be written to %1.").arg(QDir::toNativeSeparators(*m_writeFailedPath));
    return {};
}

void AppSettings::setWriteFailure(std::optional<QString> path)
{
    // A second failure on the same path, or a recovery while there is no failure, emits nothing.
    // The signal fires only when the problem text can change.
    if (path == m_writeFailedPath)
        return;
    m_writeFailedPath = std::move(path);
    emit fileProblemChanged();
}

// #name makes the store key the property's own name, which is the same key the constructor reads.
// name##Changed picks the matching signal for assignPersisted.
#define OSTREVANE_PERSISTED_SETTER(Setter, Type, field, name)                                                  \
    void AppSettings::Setter(Type value)                                                                       \
    {                                                                                                          \
        assignPersisted(this, m_store, field, value, #name, &AppSettings::name##Changed);                     \
    }

OSTREVANE_PERSISTED_SETTER(setStealthMode, bool, m_stealthMode, stealthMode)
OSTREVANE_PERSISTED_SETTER(setOnboardingCompleted, bool, m_onboardingCompleted, onboardingCompleted)
OSTREVANE_PERSISTED_SETTER(setDebugMenuVisible, bool, m_debugMenuVisible, debugMenuVisible)
OSTREVANE_PERSISTED_SETTER(setSuggestionModelID, const QString&, m_suggestionModelID, suggestionModelID)
OSTREVANE_PERSISTED_SETTER(setTranslationModelID, const QString&, m_translationModelID, translationModelID)
OSTREVANE_PERSISTED_SETTER(setSummaryModelID, const QString&, m_summaryModelID, summaryModelID)
OSTREVANE_PERSISTED_SETTER(setSummaryLanguage, const QString&, m_summaryLanguage, summaryLanguage)
OSTREVANE_PERSISTED_SETTER(setMeetingLanguage, const QString&, m_meetingLanguage, meetingLanguage)
OSTREVANE_PERSISTED_SETTER(setTranslationEnabled, bool, m_translationEnabled, translationEnabled)
OSTREVANE_PERSISTED_SETTER(setTranslationLanguage, const QString&, m_translationLanguage, translationLanguage)
OSTREVANE_PERSISTED_SETTER(setSuggestionPace, SuggestionPace, m_suggestionPace, suggestionPace)
// The owner starts loading the on-device model on this signal.
OSTREVANE_PERSISTED_SETTER(setTranscriptionMode, TranscriptionMode, m_transcriptionMode, transcriptionMode)

#undef OSTREVANE_PERSISTED_SETTER

} // namespace ostrevane
