/*
 * Pulls the body text out of a word-processing package held in memory. plainText opens the zip,
 * reads the package relationships with readPart, and lets mainPartName pick the main document part
 * from them. It then reads that part with the same inflation cap and walks its XML with
 * documentText. Each stage reports failure as an empty optional. plainText turns those into
 * `Unreadable`, or into `TooLarge` when a part outgrew the cap.
 */
#include "records/DocxReader.h"

#include <QBuffer>
#include <QDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <quazip.h>
#include <quazipfile.h>

#include <optional>

namespace ostrevane {

namespace {

const QString kWordNamespace = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kStrictWordNamespace = QStringLiteral("http://purl.oclc.org/ooxml/wordprocessingml/main");
const QString kCompatibilityNamespace =
    QStringLiteral("http://schemas.openxmlformats.org/markup-compatibility/2006");
const QString kPackageRelationships = QStringLiteral("_rels/.rels");

// The result of inflating one part: bytes on success; neither bytes nor `tooLarge` when the part
// is missing or fails to read; `tooLarge` alone when the cap was crossed.
struct PartRead {
    std::optional<QByteArray> bytes;
    bool tooLarge = false;
};

// Inflates one part, stopping as soon as it grows past the cap: the sizes in a zip's directory can lie.
PartRead readPart(QuaZip& zip, const QString& name, qint64 maxInflatedBytes)
{
    // Part names are matched without regard to case; a missing part gives the empty result, which
    // plainText reports as unreadable.
    if (!zip.setCurrentFile(name, QuaZip::csInsensitive))
        return {};
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 count = file.read(buffer, sizeof buffer);
        if (count < 0)
            return {};
        if (count == 0)
            break;
        // The check comes before the append, so no more than the cap is ever held; a part of
        // exactly `maxInflatedBytes` bytes is still accepted.
        if (bytes.size() + count > maxInflatedBytes)
            return {std::nullopt, true};
        bytes.append(buffer, count);
    }
    file.close();
    // An error that only surfaces when the file is closed also rejects the part, even though all
    // its bytes were read.
    if (file.getZipError() != UNZ_OK)
        return {};
    return {bytes, false};
}

// The main document part named by the package relationships.
std::optional<QString> mainPartName(const QByteArray& relationships)
{
    QXmlStreamReader xml(relationships);
    while (!xml.atEnd()) {
        // Relationship elements are matched by local name only, whatever their namespace.
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QString type = attributes.value(QLatin1String("Type")).toString();
        // The first internal relationship whose type ends in "/officeDocument" decides the answer;
        // later ones are never tried, even when its target is rejected.
        if (!type.endsWith(QLatin1String("/officeDocument")) ||
            attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        // The target is decoded, normalised and made relative to the package root.
        // "/word/document.xml" becomes "word/document.xml", while a target that climbs out with
        // ".." or cleans to nothing gives no part at all.
        QString target = QUrl::fromPercentEncoding(attributes.value(QLatin1String("Target")).toUtf8());
        target = QDir::cleanPath(target);
        while (target.startsWith(QLatin1Char('/')))
            target.remove(0, 1);
        if (target.isEmpty() || target.startsWith(QLatin1String("..")))
            return std::nullopt;
        return target;
    }
    return std::nullopt;
}

bool isWord(const QXmlStreamReader& xml)
{
    return xml.namespaceUri() == kWordNamespace || xml.namespaceUri() == kStrictWordNamespace;
}

// Far deeper than any real document nests; deeper input is an attack on memory, not a document.
constexpr int kMaxElementDepth = 2000;

// Returns the text of the `t` elements in the Word namespace, plus a tab, newline or hyphen for
// the elements that stand for them and a newline at each paragraph end. Any XML error discards
// everything read so far.
std::optional<QString> documentText(const QByteArray& document)
{
    QXmlStreamReader xml(document);
    QString out;
    // While `skipDepth` is positive the reader is inside an ignored element. It counts the open
    // levels, so `<w:pPr><w:tabs><w:tab/></w:tabs></w:pPr>` goes 1, 2, 3 and back to 0 without
    // emitting the inner tab.
    int skipDepth = 0;
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Depth is counted before any skipping, so ignored subtrees are bounded by the same limit.
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxElementDepth)
            return std::nullopt;
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token == QXmlStreamReader::StartElement) {
            if (skipDepth > 0) {
                ++skipDepth;
                continue;
            }
            const QStringView name = xml.name();
            // Alternate content repeats the chosen content for older readers: take it once.
            if (xml.namespaceUri() == kCompatibilityNamespace && name == QLatin1String("Fallback")) {
                skipDepth = 1;
                continue;
            }
            if (!isWord(xml))
                continue;
            if (name == QLatin1String("t")) {
                // Reading the text consumes the element's end as well.
                out += xml.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth;
            } else if (name == QLatin1String("tab")) {
                out += QLatin1Char('\t');
            } else if (name == QLatin1String("br") || name == QLatin1String("cr")) {
                out += QLatin1Char('\n');
            } else if (name == QLatin1String("noBreakHyphen")) {
                out += QLatin1Char('-');
            } else if (name == QLatin1String("pPr") || name == QLatin1String("rPr") ||
                       name == QLatin1String("sectPr") || name == QLatin1String("delText") ||
                       name == QLatin1String("instrText") || name == QLatin1String("tblPr")) {
                // Properties (tab stops among them), deleted text and field codes are not body text.
                skipDepth = 1;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (skipDepth > 0) {
                --skipDepth;
                continue;
            }
            // Only paragraph ends add a line break; table cells and rows add none of their own.
            if (isWord(xml) && xml.name() == QLatin1String("p"))
                out += QLatin1Char('\n');
        }
    }
    if (xml.hasError())
        return std::nullopt;
    return out;
}

} // namespace

Result<QString> DocxReader::plainText(const QByteArray& package, qint64 maxInflatedBytes)
{
    // Both errors carry this reader's own domain and an empty description.
    const Error unreadable{QStringLiteral("DocxReader"), Unreadable, QString()};
    const Error tooLarge{QStringLiteral("DocxReader"), TooLarge, QString()};
    QBuffer buffer;
    buffer.setData(package);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip))
        return unreadable;

    const PartRead relationships = readPart(zip, kPackageRelationships, maxInflatedBytes);
    // `tooLarge` is checked first because a part that crossed the cap also has no bytes and would
    // otherwise be reported as unreadable.
    if (relationships.tooLarge)
        return tooLarge;
    if (!relationships.bytes)
        return unreadable;
    const std::optional<QString> partName = mainPartName(*relationships.bytes);
    if (!partName)
        return unreadable;

    const PartRead document = readPart(zip, *partName, maxInflatedBytes);
    if (document.tooLarge)
        return tooLarge;
    if (!document.bytes)
        return unreadable;
    const std::optional<QString> text = documentText(*document.bytes);
    if (!text)
        return unreadable;
    return *text;
}

} // namespace ostrevane
