#pragma once

#include "app/core/AppState.h"
#include "tests/app/core/FakeKeyStore.h"
#include "tests/support/FakeSpeechRecognizer.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace ostrevane::test {

// An AppState over a settings file of its own in a temporary folder, with a fake key store and recognizer
// factory.
struct AppStateFixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeKeyStore> keyStore = std::make_shared<FakeKeyStore>();
    std::shared_ptr<KeyStore> realKeyStore; // used in place of the fake when set
    std::shared_ptr<SpeechRecognizerFactory> recognizerFactory = std::make_shared<FakeSpeechRecognizerFactory>();
    AttachmentReader readAttachment; // empty: the program's own reader
    Clock* clock = nullptr;

    QString settingsPath() const { return dir.filePath(QStringLiteral("Ostrevane.conf")); }

    // Writes the settings file as a user's file would look.
    void seed(const QByteArray& iniText) const;

    std::unique_ptr<AppState> make() const;

    // What the settings file holds once the state's pending writes are on disk.
    QVariantMap stored(AppState& state) const;
};

} // namespace ostrevane::test
