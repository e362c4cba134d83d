#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace ostrevane {

class SymbolLabel;

// A message strip: a tinted symbol, a title, an optional wrapping and selectable message, an
// optional row of actions and, when dismissable, a round "xmark" control at the trailing edge.
// The banner never hides itself: dismissed() tells the owner, which stops showing it.
class Banner : public QWidget {
    Q_OBJECT
public:
    enum class Style { Info, Success, Warning, Error };
    static QColor tint(Style style, bool dark = true);

    Banner(Style style, const QString& icon, const QString& title, const QString& message = {},
           bool dismissable = false, QWidget* parent = nullptr);

    void setStyle(Style style);
    Style style() const { return m_style; }
    void setTitle(const QString& title);
    // An empty message hides the message line.
    void setMessage(const QString& message);
    void setDismissable(bool dismissable);
    bool isDismissable() const;
    // Adds a control (normally a ChipButton) to the actions row under the message.
    void addAction(QWidget* action);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QWidget* dismissButton() const { return m_dismiss; }
    QColor tintColor() const;

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    Style m_style;
    SymbolLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_message;
    QWidget* m_actions;
    QHBoxLayout* m_actionsRow;
    QWidget* m_dismiss;
};

} // namespace ostrevane
