#pragma once

#include "model/SessionSummary.h"
#include "ui/Card.h"
#include "ui/Tone.h"

#include <QFont>
#include <QList>
#include <QPointer>

#include <utility>

namespace ostrevane {

class WrappedText;

// The debrief of one session as a read-only card: a header with the debrief's language, then the verdict,
// the narrative, the key moments, what went well and what could have gone further, who contributed what,
// topics, decisions and action items, in that fixed order. A piece with nothing in it is left out; nothing
// is cut short. The verdict, narrative, key moments and list entries can be selected and copied; a key moment's
// quote and what it meant are one text, so one selection can take both.
// Each piece is a child named after its field ("overall", "narrative", "keyMoments", "strongMoments",
// "missedOpportunities", "contributions", "topics", "decisions", "actionItems"), so it can be found.
class SessionSummaryCard : public Card {
    Q_OBJECT
public:
    explicit SessionSummaryCard(const SessionSummary& summary, QWidget* parent = nullptr);

    // The names of the pieces shown after the header, in their order.
    QStringList pieceNames() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    // A wrapping, selectable text in a tone of the palette, `lineSpacingPx` between its lines.
    WrappedText* text(const QString& text, const QFont& font, const Tone& tone, qreal lineSpacingPx, QWidget* parent);
    // A key moment's quote in curly quotation marks and, under it, what it meant, in a smaller font and the
    // secondary tone: one selectable text.
    WrappedText* keyMomentText(const KeyMoment& moment, QWidget* parent);
    void applyTones();

    // The texts drawn in a tone of the palette: recoloured when the palette changes.
    QList<std::pair<QPointer<WrappedText>, Tone>> m_toned;
    // A part of a text drawn in its own font and tone, from `start` to its end.
    struct TonedPart {
        QPointer<WrappedText> text;
        int start = 0;
        QFont font;
        Tone tone;
    };
    QList<TonedPart> m_tonedParts;
};

} // namespace ostrevane
