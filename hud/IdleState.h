#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace ostrevane {

class AppSettings;
class SessionController;
class SymbolLabel;

// What the HUD shows while there is nothing to list: a symbol, a title, a hint and, outside a session, the
// legend of the HUD's two hot keys (only those of them that work). It reads whether a session runs, what holds
// its start (the session controller's one value, whose words it shows), a start that was refused, and the pace.
class IdleState : public QWidget {
    Q_OBJECT
public:
    // Both outlive the view.
    IdleState(const SessionController& session, const AppSettings& settings, QWidget* parent = nullptr);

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
    // The last start was refused, for a reason nothing holds any more (an unknown model, say).
    std::optional<QString> refusedStart() const;
    QString titleText() const;
    QString hintText() const;

    const SessionController& m_session;
    const AppSettings& m_settings;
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
