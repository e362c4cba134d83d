#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// Declares and defines one logging category per component, named "com.dunmorra.Ostrevane.<Component>".
// Its debug lines stay off unless asked for (QT_LOGGING_RULES="com.dunmorra.Ostrevane.*.debug=true"): a
// user's console shows what happened to the session, not the steps inside.
#define OSTREVANE_DECLARE_LOGGING_CATEGORY(name) Q_DECLARE_LOGGING_CATEGORY(name)
#define OSTREVANE_LOGGING_CATEGORY(name, component) \
    Q_LOGGING_CATEGORY(name, "com.dunmorra.Ostrevane." component, QtInfoMsg)

namespace ostrevane {

inline constexpr char kLogSubsystem[] = "com.dunmorra.Ostrevane";

// Writes one diagnostic line "[Tag] text" to standard output. Safe from any thread.
void consoleLine(const QString& tag, const QString& text);

// Puts a filter in front of the message handler in place now (Qt's own when none was installed): every
// message of a logging category then reaches the log without control characters or terminal escapes,
// line breaks kept, as many messages quote what a peer sent. Installed once, at program start.
void installLogMessageFilter();

// Tests replace where console lines go; an empty function restores standard output.
using ConsoleSink = std::function<void(const QString& line)>;
void setConsoleSink(ConsoleSink sink);

} // namespace ostrevane
