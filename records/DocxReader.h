#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

namespace ostrevane {

// Reads the body text of an Office Open XML word-processing document: the main part is found through
// the package relationships and read with a streaming XML reader.
class DocxReader {
public:
    enum ErrorCode { Unreadable = 1, TooLarge };

    // `package` is the whole file, read by the caller from the one descriptor it opened. Fails with
    // `Unreadable` when it is not a readable document, or `TooLarge` when a part inflates past
    // `maxInflatedBytes`.
    static Result<QString> plainText(const QByteArray& package, qint64 maxInflatedBytes);
};

} // namespace ostrevane
