#pragma once

#include "model/SessionModels.h"

#include <QWidget>

namespace ostrevane {

// The capsule that names a cue's kind ("ASK", "SAY", "ANSWER") in the kind's colour; pinned cues
// show a pin in place of the kind's symbol.
class KindPill : public QWidget {
    Q_OBJECT
public:
    explicit KindPill(CueKind kind, bool pinned = false, QWidget* parent = nullptr);

    void setKind(CueKind kind);
    CueKind kind() const { return m_kind; }
    void setPinned(bool pinned);
    bool isPinned() const { return m_pinned; }

    // What the pill shows for its state.
    QString symbolName() const;
    QString text() const;
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CueKind m_kind;
    bool m_pinned;
};

} // namespace ostrevane
