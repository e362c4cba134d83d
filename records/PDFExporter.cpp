/*
 * Turns one HTML report into a Letter-page PDF in steps driven by a coroutine. run loads the HTML
 * into an off-screen page, fixes its layout width, and measures its height and its unbreakable
 * blocks with scripts. computeSlices then cuts that height into page-high slices. Each slice is
 * printed as a clipped copy of the whole tall document, and compose stitches the prints together
 * with qpdf, putting each slice at the top of its own page. Script answers and printed bytes come
 * back through the scriptFinished and pdfPrinted signals, which the coroutine awaits with
 * timeouts. Each request on the shared page is awaited before the next is sent.
 */
#include "records/PDFExporter.h"

#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QSizeF>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QCoroSignal>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <unistd.h>

OSTREVANE_LOGGING_CATEGORY(lcPDFExporter, "PDFExporter")

namespace ostrevane {

namespace {

using namespace std::chrono_literals;

// Each wait that runs out is treated as no answer, and run turns it into an error, or into a
// fallback for the height.
constexpr auto kLoadTimeout = 60s;
constexpr auto kScriptTimeout = 30s;
constexpr auto kPrintTimeout = 120s;
// Pauses taken on the injected clock between loading, measuring and slicing, giving the page time
// to finish laying out.
constexpr auto kSettleAfterLoad = 700ms;
constexpr auto kSettleAfterMeasure = 300ms;

// Print output measures CSS pixels at 96 per inch, so one pixel is three quarters of a point.
constexpr double kPointsPerPixel = 0.75;
// The page background, also under whatever a short last slice leaves empty.
constexpr char kBackgroundRgb[] = "0.98 0.969 0.941";

// Lays the document out at the report's width: a page has no view, and so no viewport width, of its own.
constexpr char kLayoutWidthRule[] = "html{width:612px}";

// Takes the largest of four height measures, since body and root element can each report less than
// the full document.
constexpr char kHeightScript[] =
    "Math.max(document.body.scrollHeight, document.documentElement.scrollHeight, "
    "document.body.offsetHeight, document.documentElement.offsetHeight)";

// Blocks a page break must not cut, in document order, each element once.
constexpr char kAtomicBoxScript[] = R"js((function() {
  var selectors = ['.hero', '.block', '.page-footer', '.feedback-card', '.moment', '.col-card', '.contrib-col',
                   '.metric', '.airtime', '.narrative', '.verdict', '.three-col', '.contribs', '.metrics'];
  var seen = new Set();
  var boxes = [];
  selectors.forEach(function(selector) {
    document.querySelectorAll(selector).forEach(function(element) {
      if (seen.has(element)) return;
      seen.add(element);
      var rect = element.getBoundingClientRect();
      // Widened to whole pixels: borders are painted snapped to them.
      boxes.push({top: Math.floor(rect.top + window.scrollY), bottom: Math.ceil(rect.bottom + window.scrollY)});
    });
  });
  boxes.sort(function(a, b) { return a.top - b.top; });
  return JSON.stringify(boxes);
})())js";

// Every error from this file carries the exporter's domain, so a caller can tell them apart from
// other components' codes.
Error makeError(PDFExporter::ErrorCode code, const QString& description)
{
    return Error{QString::fromLatin1(PDFExporter::kErrorDomain), code, description};
}

// The report is local: nothing it names may be fetched from anywhere.
class LocalOnlyInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    // Every request whose scheme is not data: or about: is blocked, which covers http, https and
    // file alike; the report is loaded with an about:blank base, so its own inline resources still
    // load.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("data") && scheme != QLatin1String("about"))
            info.block(true);
    }
};

// The CSS is encoded as a one-element JSON array and the brackets are stripped, which leaves a
// quoted, escaped JavaScript string literal. Quotes or line breaks in the CSS therefore cannot
// break out of the script. Each call appends one more style element.
QString styleInjection(const QString& css)
{
    return QStringLiteral("(function(){var s=document.createElement('style');s.textContent=%1;"
                          "(document.head||document.documentElement).appendChild(s);return true;})()")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{css}).toJson(QJsonDocument::Compact).mid(1).chopped(1)));
}

// Replaces the one clip rule that selects the slice being printed.
QString sliceClipScript(const QString& css)
{
    // The style element with the fixed id is created on first use and then only has its text
    // replaced. A new clip rule therefore never stacks on top of the previous slice's rule.
    return QStringLiteral("(function(){var s=document.getElementById('ostrevane-slice');"
                          "if(!s){s=document.createElement('style');s.id='ostrevane-slice';"
                          "(document.head||document.documentElement).appendChild(s);}s.textContent=%1;return true;})()")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{css}).toJson(QJsonDocument::Compact).mid(1).chopped(1)));
}

// Only a numeric variant that is finite is accepted. A string such as "1500" or a NaN height falls
// back, so a measured 1500.3 is kept but an answer of the wrong type becomes `fallback`.
double numberOr(const QVariant& value, double fallback)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    const bool numeric = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int ||
                         value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::UInt ||
                         value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::Float;
    return numeric && ok && std::isfinite(number) ? number : fallback;
}

// Fixed four-decimal notation keeps every number a plain decimal, since PDF content streams have
// no exponent form; 0.75 is written "0.7500".
std::string pdfNumber(double value)
{
    return QString::number(value, 'f', 4).toStdString();
}

} // namespace

std::optional<QString> PDFExporter::rendererUnavailable()
{
    // Chromium will not start its sandbox for root, and then ends the whole process rather than failing
    // the page; the program's entry turns the sandbox off for root (the report is local content only), so
    // this stops only a host that did not.
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return std::nullopt;
    // The flags are split on spaces and need an exact "--no-sandbox" entry, in the environment
    // variable or in the program's own arguments.
    const QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (flags.contains(QLatin1String("--no-sandbox")) ||
        QCoreApplication::arguments().contains(QLatin1String("--no-sandbox")))
        return std::nullopt;
    return QStringLiteral("The report renderer cannot start: it cannot use its sandbox as root. Run Ostrevane as "
                          "a normal user, or set QTWEBENGINE_DISABLE_SANDBOX=1.");
}

PDFExporter::PDFExporter(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    // When the renderer cannot start, no profile or page is created, and run fails at its first
    // check before it touches either.
    m_rendererProblem = rendererUnavailable();
    if (m_rendererProblem)
        return;
    // An off-the-record profile keeps no cache or storage on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(m_profile));
    m_page = new QWebEnginePage(m_profile, this);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

// The profile is a child of this object, so the QObject destructor deletes it after this body has
// already deleted the page.
PDFExporter::~PDFExporter()
{
    // The page must go before its profile.
    delete m_page;
    m_page = nullptr;
}

QCoro::Task<std::optional<QVariant>> PDFExporter::evaluate(const QString& script)
{
    // The wait on the signal is set up before the script runs, so an answer that arrives at once
    // is not missed. A timeout gives an empty optional.
    QCoro::Task<std::optional<QVariant>> finished = qCoro(this, &PDFExporter::scriptFinished, kScriptTimeout);
    // The callback may fire after the exporter is gone; the guarded pointer makes it do nothing
    // then.
    QPointer<PDFExporter> self(this);
    // Our own scripts run in their own world, so the document's scripts can stay off.
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant& result) {
        if (self)
            emit self->scriptFinished(result);
    });
    std::optional<QVariant> result = co_await std::move(finished);
    co_return result;
}

namespace {

// A coroutine of its own rather than the renderer's lambda, whose captures would not outlive the call.
QCoro::Task<Result<void>> exportReport(QString html, QString outputPath, Clock& clock)
{
    // The exporter lives exactly as long as this coroutine and is destroyed once the export has
    // finished, whether it succeeded or failed.
    auto exporter = std::make_unique<PDFExporter>(clock);
    co_return co_await exporter->run(std::move(html), std::move(outputPath));
}

} // namespace

ReportRenderer PDFExporter::renderer(Clock& clock)
{
    // The clock is captured by reference, so it must outlive every report task the renderer
    // starts.
    return [&clock](QString html, QString outputPath) {
        return exportReport(std::move(html), std::move(outputPath), clock);
    };
}

QCoro::Task<Result<void>> PDFExporter::run(QString html, QString outputPath)
{
    qCInfo(lcPDFExporter).noquote() << "PDFExporter.run starting, output=" + outputPath;
    if (m_rendererProblem) {
        qCWarning(lcPDFExporter).noquote() << *m_rendererProblem;
        co_return makeError(RendererUnavailable, *m_rendererProblem);
    }

    // As with evaluate, the load wait is armed before setHtml. A timeout and a load reported as
    // failed both end the run.
    QCoro::Task<std::optional<bool>> loaded = qCoro(m_page, &QWebEnginePage::loadFinished, kLoadTimeout);
    m_page->setHtml(html, QUrl(QStringLiteral("about:blank")));
    const std::optional<bool> loadOk = co_await std::move(loaded);
    if (!loadOk || !*loadOk)
        co_return makeError(LoadFailed, QStringLiteral("The report page could not be loaded."));
    co_await sleepFor(m_clock, kSettleAfterLoad);

    // The width rule must be in place before the height and boxes are measured, since both depend
    // on the layout width.
    if (!co_await evaluate(styleInjection(QString::fromLatin1(kLayoutWidthRule))))
        co_return makeError(ScriptFailed, QStringLiteral("The report page did not answer."));

    double contentHeight = kFallbackHeight;
    if (const std::optional<QVariant> measured = co_await evaluate(QString::fromLatin1(kHeightScript)))
        contentHeight = numberOr(*measured, kFallbackHeight);
    else
        qCWarning(lcPDFExporter) << "evaluateJavaScript(height) failed: no answer";
    // The height is at least one page and rounded up to a whole pixel: 1500.3 becomes 1501, and a
    // measured 500 becomes 792. With no answer it is 1100.
    contentHeight = std::ceil(std::max(contentHeight, kPageHeight));
    qCInfo(lcPDFExporter) << "measured content height =" << contentHeight;
    co_await sleepFor(m_clock, kSettleAfterMeasure);

    const std::optional<QVariant> boxResult = co_await evaluate(QString::fromLatin1(kAtomicBoxScript));
    if (!boxResult)
        co_return makeError(ScriptFailed, QStringLiteral("The report page did not answer."));
    QList<AtomicBox> boxes;
    // A box list that is not a string, or fails to decode, only costs the clean breaks: slicing
    // goes on with no boxes and cuts at fixed page heights.
    if (boxResult->typeId() == QMetaType::QString) {
        QString decodeError;
        if (std::optional<QList<AtomicBox>> decoded = decodeAtomicBoxes(boxResult->toString().toUtf8(), &decodeError))
            boxes = std::move(*decoded);
        else
            qCWarning(lcPDFExporter).noquote() << "failed to decode atomic boxes JSON: " + decodeError;
    }
    qCInfo(lcPDFExporter) << "measured" << boxes.size() << "atomic boxes";

    const QList<Slice> slices = computeSlices(boxes, contentHeight, kPageHeight);
    qCInfo(lcPDFExporter) << "computed" << slices.size() << "variable-height slice(s)";
    // Fails when every slice is at most one pixel high, since those are skipped below and nothing
    // would be printed.
    if (std::none_of(slices.cbegin(), slices.cend(), [](const Slice& s) { return s.height() > kMinimumSliceHeight; }))
        co_return makeError(NoPages, QStringLiteral("No pages were generated"));

    // Each slice is printed on one page of the document's whole laid-out size (the document's own page rule
    // would otherwise have the engine paginate by itself) and cut from it when composing.
    const QString pageRule = QStringLiteral("@page{size:%1px %2px;margin:0}")
                                 .arg(QString::number(kPageWidth), QString::number(contentHeight, 'f', 0));
    if (!co_await evaluate(styleInjection(pageRule)))
        co_return makeError(ScriptFailed, QStringLiteral("The report page did not answer."));

    // The print page is the document's full pixel size in points: a 2000 px document prints on a
    // 459 x 1500 pt page.
    const QPageLayout layout(QPageSize(QSizeF(kPageWidth * kPointsPerPixel, contentHeight * kPointsPerPixel),
                                       QPageSize::Point, QString(), QPageSize::ExactMatch),
                             QPageLayout::Portrait, QMarginsF());
    QList<QByteArray> slicePdfs;
    QList<Slice> renderedSlices;
    for (const Slice& slice : slices) {
        // Skipped slices leave no entry in either list, so `slicePdfs` and `renderedSlices` stay
        // index for index in step for compose.
        if (slice.height() <= kMinimumSliceHeight)
            continue;
        // Only what the slice shows is painted, so text below or above it does not linger unseen on its page.
        const QString clipRule = QStringLiteral("html{clip-path:polygon(0 %1px,100% %1px,100% %2px,0 %2px)}")
                                     .arg(QString::number(slice.start, 'f', 2), QString::number(slice.end, 'f', 2));
        if (!co_await evaluate(sliceClipScript(clipRule)))
            co_return makeError(ScriptFailed, QStringLiteral("The report page did not answer."));

        // The print wait is armed before printToPdf, like the script waits; an empty document
        // counts the same as no answer.
        QCoro::Task<std::optional<QByteArray>> printed = qCoro(this, &PDFExporter::pdfPrinted, kPrintTimeout);
        QPointer<PDFExporter> self(this);
        m_page->printToPdf(
            [self](const QByteArray& pdf) {
                if (self)
                    emit self->pdfPrinted(pdf);
            },
            layout);
        const std::optional<QByteArray> pdf = co_await std::move(printed);
        if (!pdf || pdf->isEmpty()) {
            qCWarning(lcPDFExporter).noquote()
                << QStringLiteral("printToPdf failed on slice %1: no document came back").arg(slicePdfs.size() + 1);
            co_return makeError(PrintFailed, QStringLiteral("The report could not be printed."));
        }
        slicePdfs.append(*pdf);
        renderedSlices.append(slice);
    }

    // A compose error is passed on as it stands, with its own code.
    Result<QByteArray> composed = compose(slicePdfs, renderedSlices);
    if (!composed)
        co_return composed.error();

    // Written whole or not at all: a failed export must not leave a file that the history would offer.
    // Mode 0600: the report holds the user's words.
    if (const std::optional<QString> problem = PrivateFiles::write(outputPath, *composed)) {
        qCWarning(lcPDFExporter).noquote() << "report not written:" << *problem;
        co_return makeError(OutputFailed, QStringLiteral("Failed to create output PDF context at ") + outputPath);
    }
    qCInfo(lcPDFExporter) << "PDFExporter.run finished, wrote" << slicePdfs.size() << "pages";
    co_return Result<void>();
}

std::optional<QList<PDFExporter::AtomicBox>> PDFExporter::decodeAtomicBoxes(const QByteArray& json, QString* errorText)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Reports the reason through `errorText` only when the caller gave one, and returns no list.
    const auto fail = [errorText](const QString& text) -> std::optional<QList<AtomicBox>> {
        if (errorText)
            *errorText = text;
        return std::nullopt;
    };
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isArray())
        return fail(QStringLiteral("expected an array"));
    QList<AtomicBox> boxes;
    for (const QJsonValue& element : document.array()) {
        const QJsonValue top = element.toObject().value(QLatin1String("top"));
        const QJsonValue bottom = element.toObject().value(QLatin1String("bottom"));
        // One malformed element rejects the whole array rather than being dropped. A non-object
        // element reads as an empty object, so its missing top or bottom fails the check.
        if (!element.isObject() || !top.isDouble() || !bottom.isDouble())
            return fail(QStringLiteral("a box lacks a numeric top or bottom"));
        boxes.append({top.toDouble(), bottom.toDouble()});
    }
    // The stable sort keeps boxes with equal tops in their original order. computeSlices relies on
    // the result being sorted by top.
    std::stable_sort(boxes.begin(), boxes.end(), [](const AtomicBox& a, const AtomicBox& b) { return a.top < b.top; });
    return boxes;
}

QList<PDFExporter::Slice> PDFExporter::computeSlices(const QList<AtomicBox>& boxes, double contentHeight,
                                                      double pageHeight)
{
    QList<Slice> slices;
    // Zero, negative or NaN sizes give no slices at all.
    if (!(contentHeight > 0) || !(pageHeight > 0))
        return slices;
    // Caps the number of slices at the plain page count plus four, and at least two. With 2000 px
    // content and 792 px pages that is ceil(2.53) + 4 = 7. When the cap is reached, the slices
    // returned end before `contentHeight`.
    const qsizetype limit = std::max<qsizetype>(static_cast<qsizetype>(std::ceil(contentHeight / pageHeight)) + kExtraSlices, 2);
    double y = 0;
    while (slices.size() < limit) {
        double end = y + pageHeight;
        // A remainder that fits on one page becomes the last slice as it is, with no block checks.
        if (end >= contentHeight) {
            slices.append({y, contentHeight});
            return slices;
        }
        for (const AtomicBox& box : boxes) {
            if (box.bottom <= y)
                continue;
            // Boxes are sorted by top, so once one starts at or below the page end, none of the
            // rest can cross it.
            if (end <= box.top)
                break;
            // A block that straddles the page end moves whole to the next page when enough of this page
            // stays filled; one that starts too near the slice's top is passed over, so that a smaller
            // block inside it (a card in a long section) still gets its own clean break.
            if (box.top < end && end < box.bottom && y + kMinimumSliceBeforeBreak < box.top) {
                // Example: 2000 px content and a box from 700 to 900. The first page end of 792
                // falls inside the box, which starts 700 px below the slice's top, so the slice
                // becomes 0-700. The next slices are 700-1492 and 1492-2000.
                end = box.top;
                break;
            }
        }
        slices.append({y, end});
        if (end >= contentHeight)
            return slices;
        y = end;
    }
    return slices;
}

Result<QByteArray> PDFExporter::compose(const QList<QByteArray>& slicePdfs, const QList<Slice>& slices)
{
    // Returned when no slice document could be read, so an empty PDF is never produced.
    const Error noPages = makeError(NoDecodableSlice, QStringLiteral("All slices failed to decode \u2014 wrote 0 pages, "
                                                                     "refusing to save empty PDF."));
    try {
        QPDF output;
        output.emptyPDF();
        QPDFPageDocumentHelper pages(output);
        // Sources stay open until the output is written: copied objects read their streams lazily.
        std::vector<std::unique_ptr<QPDF>> sources;
        // Source pages are in points at 0.75 per CSS pixel; scaling by 1/0.75 makes one CSS pixel
        // one output point, matching the 612-wide layout.
        const double scale = 1.0 / kPointsPerPixel;
        // Only the pairs present in both lists are used, so a longer list's extra entries are
        // ignored.
        for (qsizetype index = 0; index < std::min(slicePdfs.size(), slices.size()); ++index) {
            const QByteArray& pdf = slicePdfs[index];
            const Slice& slice = slices[index];
            auto source = std::make_unique<QPDF>();
            QPDFObjectHandle form;
            QPDFObjectHandle::Rectangle mediaBox;
            try {
                source->setSuppressWarnings(true);
                source->processMemoryFile("slice", pdf.constData(), static_cast<size_t>(pdf.size()));
                std::vector<QPDFPageObjectHelper> sourcePages = QPDFPageDocumentHelper(*source).getAllPages();
                if (sourcePages.empty())
                    throw std::runtime_error("no page");
                mediaBox = sourcePages.front().getMediaBox().getArrayAsRectangle();
                form = output.copyForeignObject(sourcePages.front().getFormXObjectForPage());
            } catch (const std::exception&) {
                qCWarning(lcPDFExporter) << "compose: skipping unreadable slice" << index + 1;
                continue;
            }
            sources.push_back(std::move(source));

            // Source points to page points, with the slice's top edge on the page's top edge.
            const double translateY = kPageHeight - scale * mediaBox.ury + slice.start;
            const double translateX = -scale * mediaBox.llx;
            // The clip keeps a band of the slice's height under the top edge. The background fill
            // before it covers the whole page, so a short last slice shows background below its
            // content.
            const double clipHeight = std::min(slice.height(), kPageHeight);
            const std::string content =
                std::string("q ") + kBackgroundRgb + " rg 0 0 " + pdfNumber(kPageWidth) + " " + pdfNumber(kPageHeight) +
                " re f Q\nq 0 " + pdfNumber(kPageHeight - clipHeight) + " " + pdfNumber(kPageWidth) + " " +
                pdfNumber(clipHeight) + " re W n\n" + pdfNumber(scale) + " 0 0 " + pdfNumber(scale) + " " +
                pdfNumber(translateX) + " " + pdfNumber(translateY) + " cm /Slice Do Q\n";
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Slice", form);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/MediaBox",
                            QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, kPageWidth, kPageHeight)));
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&output, content));
            // The page dictionary is built by hand and appended after the existing pages, so the
            // pages follow slice order.
            pages.addPage(QPDFPageObjectHelper(output.makeIndirectObject(page)), false);
        }
        if (sources.empty())
            return noPages;
        QPDFWriter writer(output);
        writer.setOutputMemory();
        writer.write();
        // The writer hands over its buffer, which this pointer then owns and frees.
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
    } catch (const std::exception& error) {
        qCWarning(lcPDFExporter) << "compose failed:" << error.what();
        return makeError(OutputFailed, QStringLiteral("The report PDF could not be assembled."));
    }
}

} // namespace ostrevane
