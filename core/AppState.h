#pragma once

#include "core/AppStateLog.h"
#include "core/AttachmentReader.h"
#include "engine/audio/CaptureSourceProbe.h"
#include "engine/llm/ServiceEndpoints.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace ostrevane {

class ApiKeys;
class DesktopServices;
class KeyStore;
class PinnedCueWindowFactory;
class SpeechRecognizerFactory;
struct Suggestion;
class AppSettings;
class CaptureFactory;
class CueBoard;
class CueListModel;
class LanguageModel;
class LiveActivity;
class LocalWhisperEngine;
class MeetingBrief;
class OnDeviceModel;
class PrepRecorder;
class SessionController;
class SessionFactory;
class SessionStore;
class TranscriptModel;
class TranslationModel;

// What AppState is made with. `keyStore` and `recognizerFactory` are required.
struct AppStateServices {
    // Null: the user's own settings (organisation "dunmorra", application "Ostrevane"), or the defaults when
    // their file is something other than a settings file. Either way the store's disk writes are coalesced.
    std::unique_ptr<QSettings> settings;
    // The program's is a SecretsKeyStore.
    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<SpeechRecognizerFactory> recognizerFactory;
    AttachmentReader readAttachment; // empty: AttachmentLoader::load
    // The program's resource folder, where a bundled speech model may be found.
    std::optional<QString> resourceFolder;
    Clock* clock = nullptr; // null: the system clock
    // The session's captures; null: the sound server's (PulseCaptureFactory). Used by the real session factory
    // and the voice memo.
    std::shared_ptr<CaptureFactory> captures;
    // Base URLs of the cloud services and the relay; nothing: ServiceEndpoints::fromConfiguration().
    std::optional<ServiceEndpoints> endpoints;
    // Builds the language-model clients and the session; null: a RealSessionFactory over the captures and
    // endpoints above.
    std::shared_ptr<SessionFactory> sessionFactory;
    // Where sessions and reports are saved; null: SessionStore::shared().
    SessionStore* sessionStore = nullptr;
    // Clipboard and opening files; null: the desktop's.
    DesktopServices* desktop = nullptr;
    // The floating panels of pinned cues; null: pinning keeps the cue in the maps and shows nothing.
    std::shared_ptr<PinnedCueWindowFactory> pinnedWindows;
};

// The composition root of the program's state and its façade. It owns small objects, each a constant
// property, that views read and watch on their own:
//   settings()      the persisted settings            brief()       the meeting brief and its attachment
//   keys()          the API keys                      onDeviceModel() the on-device speech model
//   session()       the live session and its results  cues()        cue actions, pinned cues, questions, toast
//   live()          levels and caption                transcript(), suggestions(), translations(): list models
// Panel visibility (not persisted) lives here. The operations of the program keep their names here as thin
// forwarders. Everything lives on the GUI thread.
class AppState : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("core/AppSettings.h")
    Q_MOC_INCLUDE("core/MeetingBrief.h")
    Q_MOC_INCLUDE("core/ApiKeys.h")
    Q_MOC_INCLUDE("core/OnDeviceModel.h")
    Q_MOC_INCLUDE("core/SessionController.h")
    Q_MOC_INCLUDE("core/CueBoard.h")
    Q_MOC_INCLUDE("core/LiveActivity.h")
    Q_MOC_INCLUDE("core/TranscriptModel.h")
    Q_MOC_INCLUDE("core/CueListModel.h")
    Q_MOC_INCLUDE("core/TranslationModel.h")
    Q_PROPERTY(ostrevane::AppSettings* settings READ settings CONSTANT)
    Q_PROPERTY(ostrevane::MeetingBrief* brief READ brief CONSTANT)
    Q_PROPERTY(ostrevane::ApiKeys* keys READ keys CONSTANT)
    Q_PROPERTY(ostrevane::OnDeviceModel* onDeviceModel READ onDeviceModel CONSTANT)
    Q_PROPERTY(ostrevane::SessionController* session READ session CONSTANT)
    Q_PROPERTY(ostrevane::CueBoard* cues READ cues CONSTANT)
    Q_PROPERTY(ostrevane::LiveActivity* live READ live CONSTANT)
    Q_PROPERTY(ostrevane::TranscriptModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(ostrevane::CueListModel* suggestions READ suggestions CONSTANT)
    Q_PROPERTY(ostrevane::TranslationModel* translations READ translations CONSTANT)
    Q_PROPERTY(bool hudVisible READ hudVisible WRITE setHudVisible NOTIFY hudVisibleChanged)
    Q_PROPERTY(bool translationHUDVisible READ translationHUDVisible WRITE setTranslationHUDVisible
                   NOTIFY translationHUDVisibleChanged)
    Q_PROPERTY(bool trayIconShown READ trayIconShown WRITE setTrayIconShown NOTIFY trayIconShownChanged)
    Q_PROPERTY(HotKeys registeredHotKeys READ registeredHotKeys WRITE setRegisteredHotKeys
                   NOTIFY registeredHotKeysChanged)

public:
    // The program's global hot keys. Which of them work depends on the desktop (none without X11) and on
    // other programs (a combination another program holds stays with it).
    enum class HotKey {
        ToggleHUD = 0x1, // Ctrl+Shift+Space
        DebugMenu = 0x2, // Ctrl+Shift+D
        Rebuild = 0x4,   // Ctrl+Shift+R
        Ask = 0x8,       // Ctrl+Shift+Return
    };
    Q_DECLARE_FLAGS(HotKeys, HotKey)
    Q_FLAG(HotKeys)

    // Loads the settings and starts reading the API keys; returns before the keys are read.
    explicit AppState(AppStateServices services, QObject* parent = nullptr);
    ~AppState() override;

    // The user's own settings store of the program (a stand-in with the defaults when its file is not a
    // settings file; AppState says so when it opens the store itself).
    static std::unique_ptr<QSettings> userSettings();
    // The store the settings are written to. A value set here is read back at once; the disk write follows
    // once the changes pause (AppSettingsWriter).
    QSettings& settingsStore() { return *m_settingsStore; }
    // Writes what waits for the disk now. Quitting does.
    void writeSettingsNow();

    AppSettings* settings() const { return m_settings; }
    MeetingBrief* brief() const { return m_brief; }
    ApiKeys* keys() const { return m_keys; }
    OnDeviceModel* onDeviceModel() const { return m_onDeviceModel; }
    SessionController* session() const { return m_session; }
    CueBoard* cues() const { return m_cues; }
    LiveActivity* live() const { return m_live; }
    TranscriptModel* transcript() const { return m_transcript; }
    CueListModel* suggestions() const { return m_suggestions; }
    TranslationModel* translations() const { return m_translations; }
    Clock& clock() const { return *m_clock; }
    // Where sessions and their reports are kept (the history lists it).
    SessionStore& sessionStore() const { return *m_sessionStore; }
    // The clipboard, opening files and showing them in the file manager.
    DesktopServices& desktop() const { return *m_desktop; }

    // Panels: both are on at every launch; not settings.
    bool hudVisible() const { return m_hudVisible; }
    void setHudVisible(bool value);
    bool translationHUDVisible() const { return m_translationHUDVisible; }
    void setTranslationHUDVisible(bool value);
    // Whether the program's icon sits in the desktop's tray: not every desktop has a tray host. The shell
    // sets it when it shows the icon; views word their help by it. False until then.
    bool trayIconShown() const { return m_trayIconShown; }
    void setTrayIconShown(bool value);
    // The global hot keys that are registered now, as the shell that grabs them says; none until then.
    // Views name only these.
    HotKeys registeredHotKeys() const { return m_registeredHotKeys; }
    void setRegisteredHotKeys(HotKeys keys);

    // Calls `apply` with `getter`'s value on `source` on a later pass of `context`'s event loop, then again after
    // every assignment announced by `notify`, always queued, with the value current at delivery. Ends with
    // `context` or `source`. For views and windows; persisting writes never go through here.
    template <typename Source, typename Getter, typename Apply>
    static QMetaObject::Connection subscribe(Source* source, QObject* context, void (Source::*notify)(), Getter getter,
                                             Apply apply)
    {
        QPointer<Source> self(source);
        auto deliver = [self, getter, apply]() {
            if (self)
                apply(std::invoke(getter, self.data()));
        };
        QMetaObject::invokeMethod(context, deliver, Qt::QueuedConnection);
        return connect(source, notify, context, deliver, Qt::QueuedConnection);
    }
    // The same for a property of this state.
    template <typename Getter, typename Apply>
    QMetaObject::Connection subscribe(QObject* context, void (AppState::*notify)(), Getter getter, Apply apply)
    {
        return subscribe(this, context, notify, getter, apply);
    }

    // --- The program's operations, forwarded to the object that does them ---
    std::optional<QString> meetingBrief() const;
    std::optional<QString> attachedDocumentBlock() const;
    void clearMeetingContext();
    QCoro::Task<Result<void>> importAttachment(QString path);
    QCoro::Task<Result<void>> saveAPIKeys();
    void loadModel();
    void ensureWhisperEngine();
    LocalWhisperEngine* whisperEngine() const;
    // A voice-memo recorder of at most `maxSeconds`, owned by `parent`: it records through the session's
    // captures, sends to the same services and, when stopped, transcribes as this state's settings and
    // keys then say. It must not outlive this state.
    PrepRecorder* makePrepRecorder(qint64 maxSeconds, QObject* parent);
    bool canStart() const;
    bool canAsk() const;
    void startSession();
    void stopSession();
    // The user's start/stop control, with its guard against a double click (SessionController::toggleSession).
    void toggleSession();
    QCoro::Task<bool> saveBeforeQuit(Milliseconds bound);
    void clearSession();
    void askQuestion(const QString& question);
    void cueNow();
    void copyCue(const Suggestion& suggestion);
    void dismiss(const QUuid& id);
    void reword(const Suggestion& suggestion);
    void showToast(const QString& text);
    // `onNotOpened` hears the report's path when the desktop has nothing to open it with.
    void openLastPDF(std::function<void(const QString& path)> onNotOpened = {});
    void pin(const Suggestion& suggestion);
    void unpin(const QUuid& id);
    void unpinAll();
    QPointF nextPinnedOrigin() const;
    void rebuildPinnedCues();
    // A client for a catalogue model: the user's own key when there is one, else the relay; null for an
    // unknown id.
    std::shared_ptr<LanguageModel> makeLLMClient(const QString& modelID);

signals:
    void hudVisibleChanged();
    void translationHUDVisibleChanged();
    void trayIconShownChanged();
    void registeredHotKeysChanged();

private:
    std::unique_ptr<QSettings> m_settingsStore;
    Clock* m_clock;
    std::shared_ptr<CaptureFactory> m_captures;
    ServiceEndpoints m_endpoints;
    SessionStore* m_sessionStore = nullptr;
    DesktopServices* m_desktop = nullptr;
    std::shared_ptr<SessionFactory> m_factory;
    bool m_hudVisible = true;
    bool m_translationHUDVisible = true;
    bool m_trayIconShown = false;
    HotKeys m_registeredHotKeys;
    // Children of this state, made in this order (later ones use earlier ones).
    AppSettings* m_settings;
    MeetingBrief* m_brief;
    ApiKeys* m_keys;
    OnDeviceModel* m_onDeviceModel;
    LiveActivity* m_live;
    TranscriptModel* m_transcript;
    CueListModel* m_suggestions;
    TranslationModel* m_translations;
    SessionController* m_session = nullptr;
    CueBoard* m_cues = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(AppState::HotKeys)

} // namespace ostrevane
