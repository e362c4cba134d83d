#pragma once

#include "core/AppStateLog.h"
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
struct AppStateServices;
class PrepRecorders;
class DesktopServices;
class KeyStore;
class PinnedCueWindowFactory;
class SpeechRecognizerFactory;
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

// The composition root of the program's state and its façade. It owns small objects, each a constant
// property, that views read and watch on their own:
//   settings()      the persisted settings            brief()       the meeting brief and its attachment
//   keys()          the API keys                      onDeviceModel() the on-device speech model
//   session()       the live session and its results  cues()        cue actions, pinned cues, questions, toast
//   live()          levels and caption                transcript(), suggestions(), translations(): list models
//   prepRecorders() voice-memo recorders
// Panel visibility (not persisted) lives here. A capability the views need is another such object, not a new
// member here; the few operations below keep the names the program's entry points use and only forward.
// Everything lives on the GUI thread.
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
    Q_MOC_INCLUDE("core/PrepRecorders.h")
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
    Q_PROPERTY(ostrevane::PrepRecorders* prepRecorders READ prepRecorders CONSTANT)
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
    // Voice-memo recorders for the views that record one.
    PrepRecorders* prepRecorders() const { return m_prepRecorders; }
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

    // --- The program's operations, forwarded to the object that does them ---
    void clearMeetingContext();
    QCoro::Task<Result<void>> importAttachment(QString path);
    QCoro::Task<Result<void>> saveAPIKeys();
    void loadModel();
    // The user's start/stop control, with its guard against a double click (SessionController::toggleSession).
    void toggleSession();
    QCoro::Task<bool> saveBeforeQuit(Milliseconds bound);
    void clearSession();
    void askQuestion(const QString& question);
    void cueNow();
    void showToast(const QString& text);
    // `onNotOpened` hears the report's path when the desktop has nothing to open it with.
    void openLastPDF(std::function<void(const QString& path)> onNotOpened = {});
    void rebuildPinnedCues();

signals:
    void hudVisibleChanged();
    void translationHUDVisibleChanged();
    void trayIconShownChanged();
    void registeredHotKeysChanged();

private:
    std::unique_ptr<QSettings> m_settingsStore;
    Clock* m_clock;
    std::shared_ptr<CaptureFactory> m_captures;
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
    PrepRecorders* m_prepRecorders;
    SessionController* m_session = nullptr;
    CueBoard* m_cues = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(AppState::HotKeys)

} // namespace ostrevane
