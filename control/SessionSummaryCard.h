#pragma once

#include "model/SessionSummary.h"
#include "ui/Card.h"

namespace ostrevane {

// The debrief of one session as a read-only card: a header with the debrief's language, then the verdict,
// the narrative, the key moments, what went well and what could have gone further, who contributed what,
// topics, decisions and action items, in that fixed order. A piece with nothing in it is left out; nothing
// is cut short. The verdict, narrative, key moments and list entries can be selected and copied.
// Each piece is a child named after its field ("overall", "narrative", "keyMoments", "strongMoments",
// "missedOpportunities", "contributions", "topics", "decisions", "actionItems"), so it can be found.
class SessionSummaryCard : public Card {
    Q_OBJECT
public:
    explicit SessionSummaryCard(const SessionSummary& summary, QWidget* parent = nullptr);

    // The names of the pieces shown after the header, in their order.
    QStringList pieceNames() const;
};

} // namespace ostrevane
