/*
 * Builds the application's shared state from the services it is handed, using a system default for
 * each optional one left empty, and owns every part it builds as a QObject child. The settings
 * store is opened first and gets its writer; then the parts are made in an order where each takes
 * references to the ones made before it, and the cue board comes last because it uses nearly all
 * of them. Teardown reverses the risky part: settings are flushed, then the board and the session
 * go before the remaining children. Most public methods only forward to the part that does the
 * work.
 */
#include "core/AppState.h"

#include "core/AppStateServices.h"
#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/AppSettingsFile.h"
#include "core/AppSettingsWriter.h"
#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/PrepRecorders.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "engine/PulseCaptures.h"
#include "engine/SessionFactory.h"
#include "records/SessionStore.h"

OSTREVANE_LOGGING_CATEGORY(lcAppState, "AppState")

namespace ostrevane {

AppState::AppState(AppStateServices services, QObject* parent)
    : QObject(parent), m_clock(services.clock ? services.clock : &Clock::system())
{
    // These two services have no fallback: a caller must always supply them, and a debug build
    // stops here when either is null.
    Q_ASSERT(services.keyStore && services.recognizerFactory);
    // Opened carries the store and, when the file could not be used, a problem text and an
    // optional remedy; both are kept for AppSettings and for the console line below.
    AppSettingsFile::Opened opened =
        services.settings ? AppSettingsFile::adopt(std::move(services.settings)) : AppSettingsFile::openUser();
    m_settingsStore = std::move(opened.store);
    std::optional<QString> settingsProblem = std::move(opened.problem);
    std::optional<QString> settingsRemedy = std::move(opened.remedy);
    // Before the settings are made: they follow its writes.
    AppSettingsWriter::attach(*m_settingsStore);
    // One capture factory serves both the session factory and the prep recorders, so it is held as
    // a shared pointer.
    m_captures = services.captures ? std::move(services.captures) : std::make_shared<PulseCaptureFactory>();
    // Without injected endpoints they come from the settings store, so the store must already be
    // open here.
    ServiceEndpoints endpoints =
        services.endpoints ? std::move(*services.endpoints) : ServiceEndpoints::fromConfiguration(*m_settingsStore);
    m_factory = std::move(services.sessionFactory);
    // The factory receives `endpoints` as a named value here; it is moved into the prep recorders
    // only further down, and moving it before this line would hand the factory a moved-from value.
    if (!m_factory)
        m_factory = std::make_shared<RealSessionFactory>(endpoints, m_captures, *m_clock);
    SessionStore& store = services.sessionStore ? *services.sessionStore : SessionStore::shared();
    m_desktop = services.desktop ? services.desktop : &DesktopServices::system();
    m_sessionStore = &store;
    DesktopServices& desktop = *m_desktop;

    // From here on, every part is parented to this object and receives references to parts made
    // earlier, so reordering these lines can pass a reference to something not yet built.
    m_settings = new AppSettings(*m_settingsStore, settingsProblem, settingsRemedy, this);
    m_brief = new MeetingBrief(*m_settingsStore, std::move(services.readAttachment), this);
    m_keys = new ApiKeys(std::move(services.keyStore), this);
    m_onDeviceModel = new OnDeviceModel(*m_settings, std::move(services.recognizerFactory),
                                        std::move(services.resourceFolder), *m_clock, this);
    m_live = new LiveActivity(*m_clock, this);
    m_transcript = new TranscriptModel(this);
    m_suggestions = new CueListModel(this);
    m_translations = new TranslationModel(this);
    m_prepRecorders = new PrepRecorders({.captures = m_captures,
                                         .endpoints = std::move(endpoints),
                                         .clock = *m_clock,
                                         .settings = *m_settings,
                                         .keys = *m_keys,
                                         .onDevice = *m_onDeviceModel},
                                        this);
    m_session = new SessionController({.settings = *m_settings,
                                       .keys = *m_keys,
                                       .brief = *m_brief,
                                       .onDevice = *m_onDeviceModel,
                                       .live = *m_live,
                                       .transcript = *m_transcript,
                                       .suggestions = *m_suggestions,
                                       .translations = *m_translations,
                                       .factory = m_factory,
                                       .store = store,
                                       .clock = *m_clock,
                                       .renderReport = std::move(services.renderReport)},
                                      this);
    CueBoardInputs cueInputs{.session = *m_session,
                             .settings = *m_settings,
                             .keys = *m_keys,
                             .brief = *m_brief,
                             .transcript = *m_transcript,
                             .suggestions = *m_suggestions,
                             .factory = m_factory,
                             .desktop = desktop,
                             .clock = *m_clock,
                             // A question's failure is the session's error, as every error is.
                             .reportError = [session = m_session](const Error& error) {
                                 session->setLastError(error);
                             }};
    // Pinned windows exist only when a panel factory is injected; otherwise these three callbacks
    // stay unset in the board's inputs.
    if (std::shared_ptr<PinnedCueWindowFactory> panels = std::move(services.pinnedWindows)) {
        // A panel shows and acts on the whole state, which the board does not hold.
        cueInputs.makePinnedWindow = [panels, this](const Suggestion& suggestion, QPointF origin) {
            return panels->make(suggestion, *this, origin);
        };
        cueInputs.pinnedScreenFrame = [panels] { return panels->mainScreenVisibleFrame(); };
        cueInputs.framesToKeepClear = [panels] { return panels->framesToKeepClear(); };
    }
    m_cues = new CueBoard(std::move(cueInputs), this);

    // With problem "unreadable" and remedy "fix-settings", the line ends "changes are not saved
    // until this is run: fix-settings"; with no remedy it ends at "not saved".
    if (settingsProblem) {
        consoleLine(QStringLiteral("AppState"),
                    QStringLiteral("settings: %1: running with the default settings; changes are not saved%2")
                        .arg(*settingsProblem,
                             settingsRemedy ? QStringLiteral(" until this is run: ") + *settingsRemedy : QString()));
    }
    connect(m_settings, &AppSettings::transcriptionModeChanged, this, [this] {
        // Only a switch to Whisper starts the engine; switching away from it leaves any loaded
        // engine as it is.
        if (m_settings->transcriptionMode() == TranscriptionMode::Whisper) {
            // Later, so a view's assignment returns at once.
            QMetaObject::invokeMethod(m_onDeviceModel, &OnDeviceModel::ensureWhisperEngine, Qt::QueuedConnection);
        }
    });
}

AppState::~AppState()
{
    // The store never writes the settings file itself: what waits for the disk goes now.
    writeSettingsNow();
    // The board and the session refer to the other children (the board to the session too): they go first.
    delete m_cues;
    m_cues = nullptr;
    delete m_session;
    m_session = nullptr;
}

std::unique_ptr<QSettings> AppState::userSettings()
{
    // Opens a separate store on the user's file, with no writer attached, and drops any problem or
    // remedy text.
    return AppSettingsFile::openUser().store;
}

void AppState::writeSettingsNow()
{
    // The constructor attaches a writer, so flush() is the usual path; sync() covers a store that
    // has none.
    if (AppSettingsWriter* writer = AppSettingsWriter::of(*m_settingsStore))
        writer->flush();
    else
        m_settingsStore->sync();
}

void AppState::setHudVisible(bool value)
{
    // Emits even when the value is unchanged, unlike the tray-icon and hot-key setters.
    m_hudVisible = value;
    emit hudVisibleChanged();
}

void AppState::setTranslationHUDVisible(bool value)
{
    m_translationHUDVisible = value;
    emit translationHUDVisibleChanged();
}

void AppState::setTrayIconShown(bool value)
{
    // Setting the value it already holds returns without emitting, so listeners see only real
    // changes.
    if (value == m_trayIconShown)
        return;
    m_trayIconShown = value;
    emit trayIconShownChanged();
}

void AppState::setRegisteredHotKeys(HotKeys keys)
{
    if (keys == m_registeredHotKeys)
        return;
    m_registeredHotKeys = keys;
    emit registeredHotKeysChanged();
}

// --- Forwarders ---

void AppState::clearMeetingContext() { m_brief->clearMeetingContext(); }
QCoro::Task<Result<void>> AppState::importAttachment(QString path) { return m_brief->importAttachment(std::move(path)); }
QCoro::Task<Result<void>> AppState::saveAPIKeys() { return m_keys->saveAPIKeys(); }
void AppState::loadModel() { m_onDeviceModel->loadModel(); }
void AppState::toggleSession() { m_session->toggleSession(); }
QCoro::Task<bool> AppState::saveBeforeQuit(Milliseconds bound) { return m_session->saveBeforeQuit(bound); }
void AppState::clearSession() { m_session->clearSession(); }
void AppState::askQuestion(const QString& question) { m_cues->askQuestion(question); }
void AppState::cueNow() { m_cues->cueNow(); }
void AppState::showToast(const QString& text) { m_cues->showToast(text); }
void AppState::openLastPDF(std::function<void(const QString&)> onNotOpened)
{
    m_cues->openLastPDF(std::move(onNotOpened));
}
void AppState::rebuildPinnedCues() { m_cues->rebuildPinnedCues(); }

} // namespace ostrevane
