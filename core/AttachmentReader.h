#pragma once

#include "platform/Error.h"
#include "records/AttachmentLoader.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace ostrevane {

// Reads a document for the meeting brief off the GUI thread, or fails with the reader's own user-readable
// error. The program's is AttachmentLoader::load.
using AttachmentReader = std::function<QCoro::Task<Result<AttachmentContent>>(QString path)>;

} // namespace ostrevane
