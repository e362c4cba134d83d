#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace ostrevane {

// The text read from one document attached to the meeting brief.
struct ImportedAttachment {
    QString fileName; // the last component of the file's path
    QString text;     // trimmed, possibly cut with a note of the cut
};

// Reads a document for the brief on a worker thread, or fails with the reader's own user-readable error.
using AttachmentReader = std::function<QCoro::Task<Result<ImportedAttachment>>(QString path)>;

} // namespace ostrevane
