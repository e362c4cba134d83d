#pragma once

#include <QScrollArea>

namespace ostrevane {

// A vertical scroll area, transparent, whose height follows its content's natural height for the
// viewport's width: content shorter than maxHeight gets exactly its own height and never scrolls;
// taller content gets maxHeight and scrolls. It is 1 tall until the content is first measured
// (and while the content measures 1 or less). The width is left to the layout.
class AutoHeightScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit AutoHeightScroll(int maxHeight, QWidget* parent = nullptr);

    // Takes ownership of the content (once; a second call replaces and deletes the old one).
    void setContent(QWidget* content);
    QWidget* content() const { return widget(); }

    void setMaxHeight(int maxHeight);
    int maxHeight() const { return m_maxHeight; }
    // The content's last measured natural height (1 before the first measurement).
    int contentHeight() const { return m_contentHeight; }

    // Measures the content now instead of on the next turn of the event loop.
    void remeasure();

signals:
    void contentHeightChanged(int heightPx);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRemeasure();
    void applyHeight();

    int m_maxHeight;
    int m_contentHeight = 1;
    bool m_remeasurePending = false;
};

} // namespace ostrevane
