#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QString>
#include <QWidget>

namespace ostrevane::test {

// Saves a grab of `widget` below the build tree's png/onboarding folder, for a person to look at.
inline void savePng(QWidget& widget, const QString& name)
{
    const QString root = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath());
    const QString folder = root + QStringLiteral("/png/onboarding");
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Runs what the views and the recorder queued on the event loop.
inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace ostrevane::test
