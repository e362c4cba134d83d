#pragma once

#include "model/SessionModels.h"

#include <QColor>
#include <QWidget>

namespace ostrevane {

// Who spoke, as a short word in the speaker's colour on a capsule of that colour, at its natural size. In the
// HUD style it is the translation panel's badge ("ME" in sky, "THEM" in orange) and is drawn at the opacity of
// the card it is in; in the window style it is the debrief's pill ("YOU" in blue, "THEM" in orange), a little
// larger and fainter.
class SpeakerPill : public QWidget {
    Q_OBJECT
public:
    enum class Style { Window, HUD };

    explicit SpeakerPill(Speaker speaker, Style style = Style::Window, QWidget* parent = nullptr);

    void setSpeaker(Speaker speaker);
    Speaker speaker() const { return m_speaker; }
    Style style() const { return m_style; }
    QString label() const;
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Speaker m_speaker;
    Style m_style;
};

} // namespace ostrevane
