#pragma once

#include "core/AppSettingsWriter.h"
#include "engine/cues/SuggestionPace.h"
#include "engine/transcription/TranscriptionMode.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

namespace ostrevane {

inline QVariant storedForm(bool value) { return value; }
inline QVariant storedForm(const QString& value) { return value; }
inline QVariant storedForm(SuggestionPace value) { return rawValue(value); }
inline QVariant storedForm(TranscriptionMode value) { return rawValue(value); }

// The one way a persisted setting is assigned after loading: the value is kept, set in the store under its
// own name and announced on every assignment, also when it did not change (loading never writes). The
// store's writer puts it on disk once the assignments pause.
template <typename Owner, typename T>
void assignPersisted(Owner* owner, QSettings& settings, T& field, const T& value, const char* key,
                     void (Owner::*changed)())
{
    field = value;
    const QString name = QLatin1String(key);
    settings.setValue(name, storedForm(value));
    AppSettingsWriter::noteChange(settings, name);
    emit(owner->*changed)();
}

// Reading rules shared by the settings objects.
namespace settings_read {
// Any stored value is read as a Boolean; none gives the default.
bool boolean(const QSettings& settings, const char* key, bool fallback);
// A stored empty text stays empty; a missing value, or one that is not text or a number, gives the default.
QString text(const QSettings& settings, const char* key, const QString& fallback);
// The stored value only when it is stored as text.
std::optional<QString> rawText(const QSettings& settings, const char* key);
} // namespace settings_read

} // namespace ostrevane
