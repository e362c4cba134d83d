#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace ostrevane {

// Renders a report's HTML into a PDF at a path, leaving nothing there on failure. The program's is
// PDFExporter::renderer.
using ReportRenderer = std::function<QCoro::Task<Result<void>>(QString html, QString outputPath)>;

} // namespace ostrevane
