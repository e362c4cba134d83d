#pragma once

#include <QObject>

namespace ostrevane {

class AppState;

// Says on the console what a session does as the windows show it: started, stopped, each new
// transcript line and cue (by number, speaker and kind: never their text), and where the session
// was saved. For reading a run back, by a person or a script driving the whole program.
class SessionLog : public QObject {
    Q_OBJECT
public:
    explicit SessionLog(AppState& state, QObject* parent = nullptr);
};

} // namespace ostrevane
