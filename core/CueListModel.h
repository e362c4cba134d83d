#pragma once

#include "core/ValueListModel.h"
#include "model/SessionModels.h"

#include <QUuid>

namespace ostrevane {

// The cues and answers of the current or last session, newest first; a reworded cue replaces its row.
class CueListModel : public ValueListModel<Suggestion> {
    Q_OBJECT
public:
    enum Role { SuggestionRole = ValueRole, IdRole, KindRole, TextRole, ScriptRole, TimestampRole, PromptRole };

    explicit CueListModel(QObject* parent = nullptr) : ValueListModel(parent) {}
    QHash<int, QByteArray> roleNames() const override;

    // The row of the first cue with `id`; -1 when none.
    int rowOf(const QUuid& id) const;

protected:
    QVariant fieldData(const Suggestion& value, int role) const override;

private:
    void removeID(const QUuid& id);

    friend class SessionController;
    friend class CueBoard;
    friend class AppState;
};

} // namespace ostrevane
