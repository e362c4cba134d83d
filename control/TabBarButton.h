#pragma once

#include "control/ControlTab.h"

#include <QAbstractButton>

namespace ostrevane {

// One button of the control window's tab bar: the tab's symbol and title, a green dot on the session tab
// while a session runs, and a faint rounded rectangle behind the selected tab.
class TabBarButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TabBarButton(ControlTab tab, QWidget* parent = nullptr);

    ControlTab tab() const { return m_tab; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setShowsLiveDot(bool shows);
    bool showsLiveDot() const { return m_liveDot; }
    QColor foregroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    ControlTab m_tab;
    bool m_selected = false;
    bool m_liveDot = false;
};

} // namespace ostrevane
