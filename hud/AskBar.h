#pragma once

#include "ui/RoundedPanel.h"

class QLabel;
class QLineEdit;

namespace ostrevane {

class SymbolButton;
class SymbolLabel;

// The HUD's question field: a sparkle, a one-line field and, once it holds more than blanks, a send button
// (else the hot key's hint). Return and the send button ask for a submit; Escape gives up the focus and
// keeps the text. It brightens, with a green border, while the field has the focus.
class AskBar : public RoundedPanel {
    Q_OBJECT
public:
    explicit AskBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    SymbolButton* sendButton() const { return m_send; }
    QLabel* hotKeyHint() const { return m_hint; }
    SymbolLabel* sparkle() const { return m_sparkle; }
    bool isFocused() const { return m_focused; }

    // While a question is answered, the field and the send button take no input.
    void setAsking(bool asking);

signals:
    void submitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLook();
    void updateTrailing();

    QLineEdit* m_field;
    SymbolLabel* m_sparkle;
    QLabel* m_hint;
    SymbolButton* m_send;
    bool m_focused = false;
};

} // namespace ostrevane
