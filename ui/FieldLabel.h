#pragma once

#include <QWidget>

class QLabel;

namespace ostrevane {

// A form field's title with an optional help line under it. The title is plain text; the help
// line is the product's own text with inline Markdown (**bold**, *italic*, `code`, [links]).
class FieldLabel : public QWidget {
    Q_OBJECT
public:
    explicit FieldLabel(const QString& title, const QString& help = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // An empty help hides the help line.
    void setHelp(const QString& help);

    QLabel* titleLabel() const { return m_title; }
    QLabel* helpLabel() const { return m_help; }

signals:
    void linkActivated(const QString& link);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_title;
    QLabel* m_help;
};

} // namespace ostrevane
