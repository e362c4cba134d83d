#pragma once

#include <QWidget>

class QLineEdit;

namespace ostrevane::test {

// A small stand-in for a HUD content view: a dark rounded card with a title and an ask field. Its
// background lets mouse presses through to the panel, as a real card's does.
class DemoPanelContent : public QWidget {
public:
    explicit DemoPanelContent(QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    // The card's natural height for the current width.
    int naturalHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_field;
};

} // namespace ostrevane::test
