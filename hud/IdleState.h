#pragma once

#include <QWidget>

class QLabel;

namespace ostrevane {

class ApiKeys;
class AppSettings;
class OnDeviceModel;
class SessionController;
class SymbolLabel;

// What the HUD shows while there is nothing to list: a symbol, a title, a hint and, outside a session, the
// legend of the HUD's two hot keys (only those of them that work). It reads whether a session runs or can start,
// whether the API keys are still being read, the transcription engine and pace, and the on-device model's status.
class IdleState : public QWidget {
    Q_OBJECT
public:
    // The four outlive the view.
    IdleState(const SessionController& session, const AppSettings& settings, const OnDeviceModel& model,
              const ApiKeys& keys, QWidget* parent = nullptr);

    void sync();
    // Which of the two hot keys the legend names: only keys that are registered work.
    void setLegendKeys(bool hideKey, bool askKey);

    SymbolLabel* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    QLabel* hint() const { return m_hint; }
    QWidget* legend() const { return m_legend; }
    QWidget* hideLegendItem() const { return m_hideItem; }
    QWidget* askLegendItem() const { return m_askItem; }

private:
    bool modelFailed() const;
    QString titleText() const;
    QString hintText() const;

    const SessionController& m_session;
    const AppSettings& m_settings;
    const OnDeviceModel& m_model;
    const ApiKeys& m_keys;
    SymbolLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_hint;
    QWidget* m_legend;
    QWidget* m_hideItem;
    QWidget* m_askItem;
    bool m_hideKey = false;
    bool m_askKey = false;
};

} // namespace ostrevane
