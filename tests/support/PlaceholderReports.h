#pragma once

#include "platform/Error.h"
#include "records/ReportRenderer.h"

#include <QFile>
#include <QString>

#include <memory>
#include <optional>

namespace ostrevane::test {

// Reports for tests that need one without the browser engine: each is a small placeholder file written where
// the report goes, or a failure when `failure` is set. Counts the reports asked for.
struct PlaceholderReports {
    int rendered = 0;
    std::optional<QString> failure;
};

// A renderer over `reports` (held by the renderer); without one, every report is written.
inline ReportRenderer placeholderReportRenderer(std::shared_ptr<PlaceholderReports> reports = {})
{
    if (!reports)
        reports = std::make_shared<PlaceholderReports>();
    return [reports](QString, QString outputPath) -> QCoro::Task<Result<void>> {
        ++reports->rendered;
        if (reports->failure)
            co_return Error{QStringLiteral("PlaceholderReports"), 1, *reports->failure};
        QFile file(outputPath);
        if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4\n% placeholder report\n%%EOF\n") < 0)
            co_return Error{QStringLiteral("PlaceholderReports"), 2, file.errorString()};
        co_return Result<void>{};
    };
}

} // namespace ostrevane::test
