#pragma once

#include <QLabel>

namespace ostrevane {

// A plain-text label in the secondary tone of its container's text colour (at an extra opacity), kept
// in step when the container's palette changes: views are often built before the window they go into
// gives them its palette.
class SessionToneLabel : public QLabel {
    Q_OBJECT
public:
    explicit SessionToneLabel(const QString& text, qreal opacity = 1.0, QWidget* parent = nullptr);

    QColor toneColor() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();

    qreal m_opacity;
    bool m_applying = false;
};

} // namespace ostrevane
