#pragma once

#include <QWidget>

class QLabel;

namespace ostrevane {

class AppSettings;
class OnDeviceModel;
class SessionController;
class SymbolLabel;

// What the HUD shows while there is nothing to list: a symbol, a title, a hint and, outside a session, the
// legend of the HUD's two hot keys. It reads whether a session runs or can start, the transcription engine and
// pace, and the on-device model's status.
class IdleState : public QWidget {
    Q_OBJECT
public:
    // The three outlive the view.
    IdleState(const SessionController& session, const AppSettings& settings, const OnDeviceModel& model,
              QWidget* parent = nullptr);

    void sync();

    SymbolLabel* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    QLabel* hint() const { return m_hint; }
    QWidget* legend() const { return m_legend; }

private:
    bool modelFailed() const;
    QString titleText() const;
    QString hintText() const;

    const SessionController& m_session;
    const AppSettings& m_settings;
    const OnDeviceModel& m_model;
    SymbolLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_hint;
    QWidget* m_legend;
};

} // namespace ostrevane
