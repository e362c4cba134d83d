#pragma once

#include <QString>
#include <QWidget>

namespace ostrevane {

// An audio source that is not being captured: its symbol and a short label in amber on an orange wash.
class WarningChip : public QWidget {
    Q_OBJECT
public:
    WarningChip(const QString& symbol, const QString& label, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QString label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QString m_label;
};

} // namespace ostrevane
