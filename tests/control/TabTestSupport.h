#pragma once

#include "records/SessionStore.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ostrevane::test {

// The named child of `parent`, failing the test (without stopping it) when there is none.
template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A dark control-window-like host of the given width, shown offscreen, holding `tab`.
std::unique_ptr<QWidget> hostTab(QWidget* tab, int widthPx = 640);

// Saves a grab of `widget` under the build folder ("tab-grabs/<name>.png") and returns its path.
QString saveGrab(QWidget* widget, const QString& name);

// Writes a real session file through the store: `lines` utterances, `cues` cues, and a debrief with
// `verdict` and `topics` when `verdict` is set. Returns the file's path.
QString writeSession(const SessionStore& store, const QDateTime& startedAt, int lines, int cues,
                     std::optional<QString> verdict = std::nullopt, const QStringList& topics = {},
                     int lengthSeconds = 600);

// An empty file standing in for a report.
void touch(const QString& path);

} // namespace ostrevane::test
