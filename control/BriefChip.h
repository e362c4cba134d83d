#pragma once

#include <QAbstractButton>

namespace ostrevane {

class StatusChip;

// The header's brief chip: a plain button around a status chip ("Brief set" or "Add a brief").
class BriefChip : public QAbstractButton {
    Q_OBJECT

public:
    explicit BriefChip(QWidget* parent = nullptr);

    // A set brief shows "Brief set" in green; none shows "Add a brief" in the secondary colour with a hint.
    void setBriefSet(bool set);
    bool isBriefSet() const { return m_set; }
    StatusChip* chip() const { return m_chip; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    StatusChip* m_chip;
    bool m_set = false;
};

} // namespace ostrevane
