#pragma once

#include "model/SessionModels.h"
#include "model/SessionSummary.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "records/ReportRenderer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class QWebEnginePage;
class QWebEngineProfile;

namespace ostrevane {

// Formats a report's duration: "45s", "12m 34s", "1h 02m" (whole seconds, halves rounded away from zero).
QString formatReportDuration(double seconds);

// Renders one HTML document into a multi-page US-Letter PDF. The document is laid out 612 px wide, cut
// into page-high slices that avoid splitting the blocks marked as whole, and each slice is placed at the
// top of its own 612 x 792 pt page on the report's background. One exporter renders one report; it loads
// local content only.
class PDFExporter : public QObject {
    Q_OBJECT

public:
    static constexpr char kErrorDomain[] = "PDFExporter";
    enum ErrorCode {
        LoadFailed = 1,
        ScriptFailed = 2,
        NoPages = 3,
        PrintFailed = 4,
        OutputFailed = 5,
        NoDecodableSlice = 6,
        RendererUnavailable = 7, // the renderer cannot start here; no report is attempted
    };

    static constexpr double kPageWidth = 612;
    static constexpr double kPageHeight = 792;
    static constexpr double kFallbackHeight = 1100;
    // A slice ends early at a block's top only when the block starts this far below the slice's start.
    static constexpr double kMinimumSliceBeforeBreak = 40;
    static constexpr int kExtraSlices = 4;
    static constexpr double kMinimumSliceHeight = 1.0;

    // The vertical extent of one block that a page break should not cut, in px from the document's top.
    struct AtomicBox {
        double top = 0;
        double bottom = 0;
        friend bool operator==(const AtomicBox&, const AtomicBox&) = default;
    };

    // A band of the document from `start` to `end`; each becomes at most one page.
    struct Slice {
        double start = 0;
        double end = 0;
        double height() const { return end - start; }
        friend bool operator==(const Slice&, const Slice&) = default;
    };

    // Why the renderer cannot start in this process (as root with Chromium's sandbox on, which Chromium
    // answers by ending the process); nothing when it can. An exporter made then renders nothing, and every
    // run fails with RendererUnavailable.
    static std::optional<QString> rendererUnavailable();
    // The program's ReportRenderer: one exporter for each report, timed by `clock`.
    static ReportRenderer renderer(Clock& clock);

    explicit PDFExporter(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~PDFExporter() override;

    // Lays out and renders `html`, then writes the PDF to `outputPath` through a temporary file, so a
    // failed export leaves nothing at `outputPath`.
    QCoro::Task<Result<void>> run(QString html, QString outputPath);

    // The debrief report of one session as a self-contained HTML document.
    static QString buildHTML(const std::optional<SessionSummary>& summary, const QList<Utterance>& transcript,
                             const QDateTime& start, const QDateTime& end, const QString& modelLabel,
                             const QString& engineNote);

    // Cuts content of `contentHeight` into slices of at most `pageHeight`. `boxes` is sorted by top.
    static QList<Slice> computeSlices(const QList<AtomicBox>& boxes, double contentHeight, double pageHeight);

    // Reads the page script's JSON array of {top, bottom}; nothing when it is malformed.
    static std::optional<QList<AtomicBox>> decodeAtomicBoxes(const QByteArray& json, QString* errorText = nullptr);

    // Places each slice, printed on its own tall page in `slicePdfs`, at the top of its own Letter page and
    // returns the finished document. Unreadable slice documents are left out.
    static Result<QByteArray> compose(const QList<QByteArray>& slicePdfs, const QList<Slice>& slices);

signals:
    void scriptFinished(const QVariant& result);
    void pdfPrinted(const QByteArray& pdf);

private:
    QCoro::Task<std::optional<QVariant>> evaluate(const QString& script);

    Clock& m_clock;
    std::optional<QString> m_rendererProblem;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
};

} // namespace ostrevane
