#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ostrevane {

// Where the user's API keys are kept, one item per account. Both operations suspend on the GUI loop and
// never block it.
class KeyStore {
public:
    // The key, std::nullopt when the account has no item, or an Error when the store could not be read.
    // A failed read is never "no key".
    using ReadResult = Result<std::optional<QString>>;

    virtual ~KeyStore() = default;

    virtual QCoro::Task<ReadResult> read(QString account) = 0;
    // Replaces the account's item; an empty value removes it. A failure is returned, never swallowed.
    virtual QCoro::Task<Result<void>> write(QString account, QString value) = 0;
};

} // namespace ostrevane
