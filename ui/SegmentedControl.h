#pragma once

#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QAbstractButton;

namespace ostrevane {

// A row of exclusive segments (Qt has no segmented picker): exactly one is selected once any is.
// currentChanged fires when the user or setCurrentIndex picks another segment.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    // Appends a segment and returns its index; "&" in the text is written "&&".
    int addSegment(const QString& text);
    int count() const;
    int currentIndex() const;
    // -1 clears the selection.
    void setCurrentIndex(int index);
    QAbstractButton* segment(int index) const;

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
    QHBoxLayout* m_row;
};

} // namespace ostrevane
