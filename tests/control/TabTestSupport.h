#pragma once

#include "records/SessionStore.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// `over` seen through `color` (its alpha): the colour a translucent fill shows on a background.
inline QColor blend(const QColor& color, const QColor& over)
{
    const double a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + over.redF() * (1 - a)),
                            float(color.greenF() * a + over.greenF() * (1 - a)),
                            float(color.blueF() * a + over.blueF() * (1 - a)));
}

// The WCAG contrast ratio of two opaque colours (1 to 21).
inline double contrastRatio(const QColor& a, const QColor& b)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto luminance = [&](const QColor& c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// An empty file standing in for a report.
void touch(const QString& path);

} // namespace ostrevane::test
