#pragma once

#include <QLayout>

#include <array>

namespace ostrevane {

// A row of two parts: the leading one at the left edge, the trailing one at the right, both vertically
// centred. When the width cannot hold both side by side, the trailing part moves under the leading one,
// at the left edge, and the row grows by its height: a narrow window never has to scroll sideways.
class SplitRowLayout : public QLayout {
public:
    explicit SplitRowLayout(QWidget* parent = nullptr);
    ~SplitRowLayout() override;

    // The first widget added leads, the second trails.
    void setParts(QWidget* leading, QWidget* trailing);
    void setVerticalSpacing(int spacingPx) { m_verticalSpacing = spacingPx; }
    // Whether the parts stand one above the other at the last geometry.
    bool isStacked() const { return m_stacked; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    bool fitsSideBySide(int innerWidth) const;
    int gap() const;

    std::array<QLayoutItem*, 2> m_items{};
    int m_verticalSpacing = 8;
    bool m_stacked = false;
};

} // namespace ostrevane
