#include "tests/core/AppStateFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrevane::test {

void AppStateFixture::seed(const QByteArray& iniText) const
{
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + iniText);
}

std::unique_ptr<AppState> AppStateFixture::make()
{
    AppStateServices services;
    if (!userSettings)
        services.settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
    services.keyStore = realKeyStore ? realKeyStore : std::shared_ptr<KeyStore>(keyStore);
    services.recognizerFactory = recognizerFactory;
    services.readAttachment = readAttachment;
    services.clock = clock;
    services.captures = captures;
    if (!endpoints) {
        // Nothing of a test reaches the real services: every base points at a closed local port.
        ServiceEndpoints closed;
        closed.openRouter = closed.anthropic = closed.deepgram = QUrl(QStringLiteral("http://127.0.0.1:9"));
        // The relay too: a session without keys is then one that can start, as with the program's relay.
        closed.relay = RelayConfig{QUrl(QStringLiteral("http://127.0.0.1:9")), "test-signing-key"};
        endpoints = closed;
    }
    services.endpoints = endpoints;
    if (!sessionStore)
        sessionStore.emplace(dir.path());
    services.sessionStore = &*sessionStore;
    services.sessionFactory = sessionFactory;
    services.renderReport = renderReport;
    services.desktop = desktop;
    services.pinnedWindows = pinnedWindows;
    return std::make_unique<AppState>(std::move(services));
}

QVariantMap AppStateFixture::stored(AppState& state) const
{
    state.writeSettingsNow();
    // Read from a copy of its own: QSettings keeps what it read of a path and takes a file of the same size
    // and time (to the millisecond) for the same file.
    QTemporaryDir copyFolder;
    const QString copy = copyFolder.filePath(QStringLiteral("stored.conf"));
    QFile::copy(settingsPath(), copy);
    QSettings reader(copy, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : reader.allKeys())
        values.insert(key, reader.value(key));
    // The attached document's text has a file of its own; one still in the settings is read first.
    QFile attachment(attachmentTextPath());
    if (!values.contains(QStringLiteral("meetingAttachmentText")) && attachment.open(QIODevice::ReadOnly))
        values.insert(QStringLiteral("meetingAttachmentText"), QString::fromUtf8(attachment.readAll()));
    return values;
}

} // namespace ostrevane::test
