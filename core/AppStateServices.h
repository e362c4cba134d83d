#pragma once

#include "core/AttachmentReader.h"
#include "engine/CaptureSources.h"
#include "engine/llm/ServiceEndpoints.h"
#include "platform/Clock.h"
#include "records/ReportRenderer.h"

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace ostrevane {

class DesktopServices;
class KeyStore;
class PinnedCueWindowFactory;
class SessionFactory;
class SessionStore;
class SpeechRecognizerFactory;

// What AppState is made with. `keyStore` and `recognizerFactory` are required.
struct AppStateServices {
    // Null: the user's own settings (organisation "dunmorra", application "Ostrevane"), or the defaults when
    // their file is something other than a settings file or another user's. A plain QSettings given here
    // stands for its file, which is opened as the user's would be (AppSettingsFile::adopt). Either way the
    // store's disk writes are coalesced.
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
    // Writes a finished session's report; empty: the PDF exporter's.
    ReportRenderer renderReport;
    // Clipboard and opening files; null: the desktop's.
    DesktopServices* desktop = nullptr;
    // The floating panels of pinned cues; null: pinning keeps the cue in the maps and shows nothing.
    std::shared_ptr<PinnedCueWindowFactory> pinnedWindows;
};

} // namespace ostrevane
