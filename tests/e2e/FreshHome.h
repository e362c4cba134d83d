#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

namespace ostrevane::test {

// A home no launch has seen, its settings past the first run with translation on, and a runtime folder of its
// own (so that no other launch on the machine takes this one for a second copy).
class FreshHome {
public:
    FreshHome()
    {
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(m_home.filePath(QStringLiteral(".config/dunmorra")));
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("onboardingCompleted"), true);
        settings.setValue(QStringLiteral("translationEnabled"), true);
    }

    // The program's settings file in this home, for a launch to start from.
    QString settingsPath() const { return m_home.filePath(QStringLiteral(".config/dunmorra/Ostrevane.conf")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral(".local/state")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        return environment;
    }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
};

} // namespace ostrevane::test
