#pragma once

#include "core/ValueListModel.h"
#include "model/SessionModels.h"

namespace ostrevane {

// The live translations of the current or last session, oldest first.
class TranslationModel : public ValueListModel<TranslatedUtterance> {
    Q_OBJECT
public:
    enum Role { TranslationRole = ValueRole, IdRole, SpeakerRole, OriginalTextRole, TranslatedTextRole, TimestampRole };

    explicit TranslationModel(QObject* parent = nullptr) : ValueListModel(parent) {}
    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant fieldData(const TranslatedUtterance& value, int role) const override;

private:
    friend class SessionController;
    friend class AppState;
};

} // namespace ostrevane
