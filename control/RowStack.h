#pragma once

#include <QWidget>

#include <vector>

namespace ostrevane {

// Rows stacked top to bottom, a fixed gap apart, each as tall as it needs for the stack's width. Each row's
// height is measured once per width and kept: adding rows measures only the new ones, so a long list grows
// without laying out what it already holds again (a box layout asks every row on every change). Rows keep
// the size they had when added or last measured: for rows that do not change once made.
class RowStack : public QWidget {
    Q_OBJECT
public:
    explicit RowStack(int spacingPx, QWidget* parent = nullptr);

    // Takes `row`, shows it below the others and tells the layout holding the stack that it grew.
    void append(QWidget* row);
    int count() const { return int(m_rows.size()); }
    QWidget* rowAt(int index) const { return m_rows.at(size_t(index)).widget; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        QWidget* widget;
        int height; // at m_width
    };
    int measure(QWidget* row, int width) const;
    void remeasure(int width) const;
    void place();

    int m_spacing;
    mutable std::vector<Row> m_rows;
    mutable int m_width = -1;
    mutable int m_total = 0;
    int m_minimumWidth = 0;
};

} // namespace ostrevane
