#pragma once

#include <QWidget>

class QLabel;

namespace ostrevane {

class AppState;
class SymbolLabel;

// What the HUD shows while there is nothing to list: a symbol, a title, a hint and, outside a session, the
// legend of the HUD's two hot keys (those of them that are registered).
class IdleState : public QWidget {
    Q_OBJECT
public:
    explicit IdleState(AppState& state, QWidget* parent = nullptr);

    static QString titleFor(const AppState& state);
    static QString hintFor(const AppState& state);
    void sync();

    SymbolLabel* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    QLabel* hint() const { return m_hint; }
    QWidget* legend() const { return m_legend; }
    QWidget* hideLegendItem() const { return m_hideItem; }
    QWidget* askLegendItem() const { return m_askItem; }

private:
    AppState& m_state;
    SymbolLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_hint;
    QWidget* m_legend;
    QWidget* m_hideItem;
    QWidget* m_askItem;
};

} // namespace ostrevane
