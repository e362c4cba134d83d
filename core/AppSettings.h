#pragma once

#include "engine/cues/SuggestionPace.h"
#include "engine/transcription/TranscriptionMode.h"

#include <QObject>
#include <QSettings>
#include <QString>

#include <optional>

namespace ostrevane {

// The user's persisted settings: read from the settings store when made (a missing or unreadable value gives
// the default) and set in the store under their own names on every later assignment, even of an unchanged
// value; the store's writer puts them on disk once the assignments pause. What keeps them from being saved
// (a settings file that cannot be used, a write that failed) is said here, for as long as it lasts: it is
// the settings' own trouble, not a session's.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool stealthMode READ stealthMode WRITE setStealthMode NOTIFY stealthModeChanged)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted WRITE setOnboardingCompleted
                   NOTIFY onboardingCompletedChanged)
    Q_PROPERTY(bool debugMenuVisible READ debugMenuVisible WRITE setDebugMenuVisible NOTIFY debugMenuVisibleChanged)
    Q_PROPERTY(QString suggestionModelID READ suggestionModelID WRITE setSuggestionModelID
                   NOTIFY suggestionModelIDChanged)
    Q_PROPERTY(QString translationModelID READ translationModelID WRITE setTranslationModelID
                   NOTIFY translationModelIDChanged)
    Q_PROPERTY(QString summaryModelID READ summaryModelID WRITE setSummaryModelID NOTIFY summaryModelIDChanged)
    Q_PROPERTY(QString summaryLanguage READ summaryLanguage WRITE setSummaryLanguage NOTIFY summaryLanguageChanged)
    Q_PROPERTY(QString meetingLanguage READ meetingLanguage WRITE setMeetingLanguage NOTIFY meetingLanguageChanged)
    Q_PROPERTY(bool translationEnabled READ translationEnabled WRITE setTranslationEnabled
                   NOTIFY translationEnabledChanged)
    Q_PROPERTY(QString translationLanguage READ translationLanguage WRITE setTranslationLanguage
                   NOTIFY translationLanguageChanged)
    Q_PROPERTY(ostrevane::SuggestionPace suggestionPace READ suggestionPace WRITE setSuggestionPace
                   NOTIFY suggestionPaceChanged)
    Q_PROPERTY(ostrevane::TranscriptionMode transcriptionMode READ transcriptionMode WRITE setTranscriptionMode
                   NOTIFY transcriptionModeChanged)
    Q_PROPERTY(QString fileProblem READ fileProblem NOTIFY fileProblemChanged)

public:
    static constexpr char kDefaultSuggestionModelID[] = "anthropic/claude-haiku-4.5";
    static constexpr char kDefaultTranslationModelID[] = "google/gemini-2.5-flash-lite";
    static constexpr char kDefaultSummaryModelID[] = "anthropic/claude-sonnet-4.6";
    static constexpr char kDefaultSummaryLanguage[] = "English";
    static constexpr char kDefaultMeetingLanguage[] = "Multi";
    static constexpr char kDefaultTranslationLanguage[] = "English";

    // Reads every setting from `store`, which must outlive this object. `unusableFile` says what stands where
    // the settings file should be when the store had to be put elsewhere (AppSettingsFile::Opened::problem),
    // and `remedy` what the user may run to mend it, where there is such a command.
    // Follows the store's writer, when it has one, for writes that fail and succeed again.
    explicit AppSettings(QSettings& store, std::optional<QString> unusableFile = std::nullopt,
                         std::optional<QString> remedy = std::nullopt, QObject* parent = nullptr);

    // Why the settings are not being saved, in words for the user; empty while they are.
    QString fileProblem() const;

    bool stealthMode() const { return m_stealthMode; }
    void setStealthMode(bool value);
    bool onboardingCompleted() const { return m_onboardingCompleted; }
    void setOnboardingCompleted(bool value);
    bool debugMenuVisible() const { return m_debugMenuVisible; }
    void setDebugMenuVisible(bool value);
    const QString& suggestionModelID() const { return m_suggestionModelID; }
    void setSuggestionModelID(const QString& value);
    const QString& translationModelID() const { return m_translationModelID; }
    void setTranslationModelID(const QString& value);
    const QString& summaryModelID() const { return m_summaryModelID; }
    void setSummaryModelID(const QString& value);
    const QString& summaryLanguage() const { return m_summaryLanguage; }
    void setSummaryLanguage(const QString& value);
    const QString& meetingLanguage() const { return m_meetingLanguage; }
    void setMeetingLanguage(const QString& value);
    bool translationEnabled() const { return m_translationEnabled; }
    void setTranslationEnabled(bool value);
    const QString& translationLanguage() const { return m_translationLanguage; }
    void setTranslationLanguage(const QString& value);
    SuggestionPace suggestionPace() const { return m_suggestionPace; }
    void setSuggestionPace(SuggestionPace value);
    TranscriptionMode transcriptionMode() const { return m_transcriptionMode; }
    // Choosing the on-device engine also starts loading its model (once per process), on a later pass.
    void setTranscriptionMode(TranscriptionMode value);

signals:
    void stealthModeChanged();
    void onboardingCompletedChanged();
    void debugMenuVisibleChanged();
    void suggestionModelIDChanged();
    void translationModelIDChanged();
    void summaryModelIDChanged();
    void summaryLanguageChanged();
    void meetingLanguageChanged();
    void translationEnabledChanged();
    void translationLanguageChanged();
    void suggestionPaceChanged();
    void transcriptionModeChanged();
    void fileProblemChanged();

private:
    void setWriteFailure(std::optional<QString> path);

    QSettings& m_store;
    std::optional<QString> m_unusableFile;
    std::optional<QString> m_remedy;
    std::optional<QString> m_writeFailedPath;
    bool m_stealthMode = false;
    bool m_onboardingCompleted = false;
    bool m_debugMenuVisible = false;
    QString m_suggestionModelID;
    QString m_translationModelID;
    QString m_summaryModelID;
    QString m_summaryLanguage;
    QString m_meetingLanguage;
    bool m_translationEnabled = false;
    QString m_translationLanguage;
    SuggestionPace m_suggestionPace = SuggestionPace::Balanced;
    TranscriptionMode m_transcriptionMode = TranscriptionMode::Deepgram;
};

} // namespace ostrevane
