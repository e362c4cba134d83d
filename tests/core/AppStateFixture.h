#pragma once

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "records/ReportRenderer.h"
#include "records/SessionStore.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/support/FakeSpeechRecognizer.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace ostrevane::test {

// An AppState over a settings file of its own in a temporary folder, with a fake key store and recognizer
// factory. Includes the parts of the state every test reads.
struct AppStateFixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeKeyStore> keyStore = std::make_shared<FakeKeyStore>();
    std::shared_ptr<KeyStore> realKeyStore; // used in place of the fake when set
    std::shared_ptr<SpeechRecognizerFactory> recognizerFactory = std::make_shared<FakeSpeechRecognizerFactory>();
    AttachmentReader readAttachment; // empty: the program's own reader
    Clock* clock = nullptr;
    std::shared_ptr<CaptureFactory> captures;  // null: the sound server's
    std::optional<ServiceEndpoints> endpoints; // nothing: local addresses where nothing listens, a relay among them
    std::optional<SessionStore> sessionStore;  // nothing: a store below the temporary folder
    std::shared_ptr<SessionFactory> sessionFactory; // null: the program's, over `captures` and `endpoints`
    ReportRenderer renderReport;                    // empty: the PDF exporter's
    DesktopServices* desktop = nullptr;
    std::shared_ptr<PinnedCueWindowFactory> pinnedWindows;
    // The state opens the user's settings itself (below XDG_CONFIG_HOME) rather than the file in `dir`.
    bool userSettings = false;

    QString settingsPath() const { return dir.filePath(QStringLiteral("Ostrevane.conf")); }
    // Where the attached document's text is kept, beside the settings file.
    QString attachmentTextPath() const { return dir.filePath(QStringLiteral("Ostrevane.attachment.txt")); }

    // Writes the settings file as a user's file would look.
    void seed(const QByteArray& iniText) const;

    std::unique_ptr<AppState> make();

    // What the settings hold once the state's pending writes are on disk, the attached document's text
    // included.
    QVariantMap stored(AppState& state) const;
};

} // namespace ostrevane::test
