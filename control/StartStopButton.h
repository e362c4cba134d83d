#pragma once

#include <QAbstractButton>

class QGraphicsDropShadowEffect;

namespace ostrevane {

// The header's start/stop capsule: symbol, title and (while running) the elapsed time. Running, it is a red
// outlined capsule; otherwise the brand gradient with a green glow while enabled. Disabled, it is drawn at
// 45 % and neither a click nor its shortcut acts.
class StartStopButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit StartStopButton(QWidget* parent = nullptr);

    // `elapsed` empty: no elapsed time is shown.
    void setLook(bool running, const QString& symbol, const QString& title, const QString& elapsed);
    bool isRunningLook() const { return m_running; }
    QString symbol() const { return m_symbol; }
    QString title() const { return m_title; }
    QString elapsed() const { return m_elapsed; }

    QColor labelColor() const;
    QColor fillColor() const; // invalid while not running: the brand gradient fills it
    QColor outlineColor() const;
    // The glow under the capsule; transparent when there is none.
    QColor glowColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;

private:
    void applyGlow();

    bool m_running = false;
    QString m_symbol;
    QString m_title;
    QString m_elapsed;
    QGraphicsDropShadowEffect* m_glow;
};

} // namespace ostrevane
