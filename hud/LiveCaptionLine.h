#pragma once

#include <QWidget>

class QLabel;

namespace ostrevane {

class ElidedLabel;
class LiveActivity;
class PlainLabel;

// The words most recently heard and who said them, on one 16 px line; a caption too long for the line loses
// its beginning, so the latest words stay visible. "· · ·" while there is no caption.
class LiveCaptionLine : public QWidget {
    Q_OBJECT
public:
    explicit LiveCaptionLine(LiveActivity& live, QWidget* parent = nullptr);

    QLabel* placeholder() const { return m_placeholder; }
    PlainLabel* speakerTag() const { return m_tag; }
    ElidedLabel* captionText() const { return m_text; }

private:
    void show(LiveActivity& live);

    QLabel* m_placeholder;
    PlainLabel* m_tag;
    ElidedLabel* m_text;
};

} // namespace ostrevane
