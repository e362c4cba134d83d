#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/PlaceholderReports.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace ostrevane::test {

// What the views' tests give a real AppState: its own settings file in `dir`, a fake key store and
// recognizer factory, sessions built by `factory` over fake captures, and placeholder reports. Callers add the
// rest.
inline AppStateServices scriptedAppStateServices(const QTemporaryDir& dir, std::shared_ptr<FakeCaptureFactory> captures,
                                                 std::shared_ptr<ScriptedSessionFactory> factory)
{
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
    services.keyStore = std::make_shared<FakeKeyStore>();
    services.recognizerFactory = std::make_shared<FakeSpeechRecognizerFactory>();
    services.captures = std::move(captures);
    services.sessionFactory = std::move(factory);
    services.renderReport = placeholderReportRenderer();
    return services;
}

} // namespace ostrevane::test
