#pragma once

#include "core/ValueListModel.h"
#include "model/SessionModels.h"

namespace ostrevane {

// The final lines of the current or last session, oldest first.
class TranscriptModel : public ValueListModel<Utterance> {
    Q_OBJECT
public:
    enum Role { UtteranceRole = ValueRole, IdRole, SpeakerRole, TextRole, TimestampRole };

    explicit TranscriptModel(QObject* parent = nullptr) : ValueListModel(parent) {}
    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant fieldData(const Utterance& value, int role) const override;

private:
    friend class SessionController;
    friend class AppState;
};

} // namespace ostrevane
