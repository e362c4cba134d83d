/*
 * Turns a document file into trimmed plain text for an attachment, off the calling thread. load()
 * runs loadNow() on Qt's worker pool. loadNow picks a reader by the lowercased extension, rejects
 * a path that is not a regular file, and lets the reader produce raw text. Every reader first goes
 * through readCapped, which opens the file once and enforces the byte cap, then decodes with
 * strict UTF-8, Poppler, DocxReader or RtfReader. The text is then trimmed, refused when empty,
 * and cut at kCharacterLimit with a note, and every error carries kErrorDomain, an ErrorCode and a
 * message for the user.
 */
#include "records/AttachmentLoader.h"

#include "platform/Logging.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"
#include "records/DocxReader.h"
#include "records/RtfReader.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <poppler-qt6.h>

#include <memory>
#include <optional>

OSTREVANE_LOGGING_CATEGORY(lcAttachmentLoader, "AttachmentLoader")

namespace ostrevane {

namespace {

enum class Reader { PlainText, Pdf, Word, Rtf };

// The extension is compared exactly; loadNow lowercases it first, so "PDF" matches. Both doc and
// docx go to the Word reader, and an unknown or missing extension gives nullopt, which becomes
// unsupportedError.
std::optional<Reader> readerFor(const QString& extension)
{
    if (extension == QLatin1String("txt") || extension == QLatin1String("md") ||
        extension == QLatin1String("markdown") || extension == QLatin1String("text"))
        return Reader::PlainText;
    if (extension == QLatin1String("pdf"))
        return Reader::Pdf;
    if (extension == QLatin1String("doc") || extension == QLatin1String("docx"))
        return Reader::Word;
    if (extension == QLatin1String("rtf"))
        return Reader::Rtf;
    return std::nullopt;
}

Error makeError(AttachmentLoader::ErrorCode code, const QString& description)
{
    return Error{QString::fromLatin1(AttachmentLoader::kErrorDomain), code, description};
}

QString megabytes(qint64 bytes)
{
    // Integer division truncates: a cap of 10485760 bytes reads "10", and any cap under 1 MiB
    // reads "0".
    return QString::number(bytes / (1024 * 1024));
}

Error fileTooLarge(const QString& name, qint64 maxBytes)
{
    return makeError(AttachmentLoader::TooLarge,
                     QStringLiteral("The file \u201c%1\u201d is larger than %2 MB and can\u2019t be attached.")
                         .arg(name, megabytes(maxBytes)));
}

// Opens the file once and reads it whole, up to the cap: every reader works from these bytes, so nothing
// put in the file's place after it was looked at (a named pipe, say) is ever opened by its name again.
// `cannotOpen` is the reader's own error for a file that is there but cannot be opened.
Result<QByteArray> readCapped(const QString& path, const QString& name, qint64 maxBytes,
                              const std::optional<Error>& cannotOpen = std::nullopt)
{
    QFile file;
    // Should a pipe have taken the file's place since it was looked at, it is named, never waited on.
    if (const std::optional<QString> kind = PrivateFiles::openRegularFile(file, path))
        return AttachmentLoader::notAFileError(name, *kind);
    if (!file.isOpen()) {
        // Readers pass their own error here so that a file that cannot be opened reports the same
        // error as one they cannot parse.
        if (cannotOpen)
            return *cannotOpen;
        return makeError(AttachmentLoader::Unreadable,
                         QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened: %2")
                             .arg(name, file.errorString()));
    }
    // The reported size is checked first, so a file known to be too big is refused without reading
    // it.
    if (file.size() > maxBytes)
        return fileTooLarge(name, maxBytes);
    // Read one byte past the cap so a file that grows or lies about its size is still caught.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return fileTooLarge(name, maxBytes);
    return bytes;
}

Result<QString> readPlainText(const QString& path, const QString& name, const AttachmentLoader::Limits& limits)
{
    Result<QByteArray> bytes = readCapped(path, name, limits.maxFileBytes);
    if (!bytes)
        return bytes.error();
    // When the strict decode gives nothing, the file is refused as Unreadable instead of being
    // decoded loosely.
    std::optional<QString> text = text::decodeUtf8Strict(*bytes);
    if (!text) {
        return makeError(AttachmentLoader::Unreadable,
                         QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because it isn\u2019t "
                                        "valid UTF-8 text.")
                             .arg(name));
    }
    return *text;
}

Result<QString> readPdf(const QString& path, const QString& name, const AttachmentLoader::Limits& limits)
{
    const Result<QByteArray> bytes = readCapped(path, name, limits.maxFileBytes, AttachmentLoader::pdfUnreadableError());
    if (!bytes)
        return bytes.error();
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(*bytes);
    // A document that is locked (needs a password) is treated like one Poppler cannot parse.
    if (!document || document->isLocked())
        return AttachmentLoader::pdfUnreadableError();
    QString text;
    const int pageCount = document->numPages();
    for (int index = 0; index < pageCount; ++index) {
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        if (!page)
            continue;
        // A null rectangle asks Poppler for the text of the whole page.
        const QString pageText = page->text(QRectF());
        if (pageText.isEmpty())
            continue;
        // Pages are joined with exactly one trailing newline each; missing or empty pages add
        // nothing, so they leave no blank lines.
        text += pageText;
        if (!pageText.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
    }
    return text;
}

// An RTF document's text; a file that is not RTF gives its own text when it is UTF-8, else nothing (and so
// the empty error).
QString rtfText(const QByteArray& bytes)
{
    if (std::optional<QString> text = RtfReader::plainText(bytes))
        return *text;
    // The empty string here reaches loadNow, which turns it into emptyError after trimming.
    return text::decodeUtf8Strict(bytes).value_or(QString());
}

Result<QString> readWord(const QString& path, const QString& name, const AttachmentLoader::Limits& limits)
{
    const Result<QByteArray> bytes =
        readCapped(path, name, limits.maxFileBytes, AttachmentLoader::wordUnreadableError());
    if (!bytes)
        return bytes.error();
    // DocxReader also gets the cap on unpacked size, which bounds what a small compressed file can
    // expand to.
    const Result<QString> text = DocxReader::plainText(*bytes, limits.maxInflatedBytes);
    if (text)
        return *text;
    // Word saves RTF under a .doc name when asked to; a legacy binary .doc ends with the Word error.
    if (text.error().code == DocxReader::Unreadable && bytes->startsWith("{\\rtf"))
        return rtfText(*bytes);
    if (text.error().code == DocxReader::TooLarge) {
        return makeError(AttachmentLoader::TooLarge,
                         QStringLiteral("The Word document \u201c%1\u201d unpacks to more than %2 MB and can\u2019t "
                                        "be attached.")
                             .arg(name, megabytes(limits.maxInflatedBytes)));
    }
    // Any other failure, a legacy binary .doc among them, ends with the generic Word error.
    return AttachmentLoader::wordUnreadableError();
}

Result<QString> readRtf(const QString& path, const QString& name, const AttachmentLoader::Limits& limits)
{
    // No reader-specific error is passed, so an RTF file that cannot be opened gets the generic
    // Unreadable message.
    const Result<QByteArray> bytes = readCapped(path, name, limits.maxFileBytes);
    if (!bytes)
        return bytes.error();
    return rtfText(*bytes);
}

} // namespace

QStringList AttachmentLoader::supportedMimeTypes()
{
    return {QStringLiteral("application/pdf"),
            QStringLiteral("text/plain"),
            QStringLiteral("text/markdown"),
            QStringLiteral("text/rtf"),
            QStringLiteral("application/msword"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")};
}

Error AttachmentLoader::unsupportedError(const QString& extension)
{
    return makeError(Unsupported, QStringLiteral("Attachment type .") + extension +
                                      QStringLiteral(" isn't supported. Use PDF, Word (.docx), TXT, RTF, or Markdown."));
}

Error AttachmentLoader::notAFileError(const QString& name, const QString& kind)
{
    return makeError(Unreadable, QStringLiteral("\u201c%1\u201d is %2, not a document, and can\u2019t be attached.")
                                     .arg(name, kind));
}

Error AttachmentLoader::emptyError()
{
    return makeError(Empty, QStringLiteral("The attached file is empty or has no extractable text (scanned PDFs "
                                           "without OCR can look like this)."));
}

Error AttachmentLoader::pdfUnreadableError()
{
    return makeError(PdfUnreadable, QStringLiteral("Could not read the PDF. It may be encrypted, scanned, or corrupted."));
}

Error AttachmentLoader::wordUnreadableError()
{
    return makeError(WordUnreadable,
                     QStringLiteral("Could not parse the Word document. Save it as .docx (Open XML) and try again."));
}

QCoro::Task<Result<AttachmentContent>> AttachmentLoader::load(QString path, Limits limits)
{
    // The future is made before awaiting it: g++ 12 mishandles temporaries inside a co_await expression.
    QFuture<Result<AttachmentContent>> future = QtConcurrent::run([path, limits]() { return loadNow(path, limits); });
    Result<AttachmentContent> result = co_await future;
    co_return result;
}

Result<AttachmentContent> AttachmentLoader::loadNow(const QString& path, const Limits& limits)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    const QString name = info.fileName();
    qCInfo(lcAttachmentLoader).noquote() << "loading attachment ext=" + extension << "name=" + name;

    const std::optional<Reader> reader = readerFor(extension);
    if (!reader)
        return unsupportedError(extension);
    // Checked before any reading starts; readCapped checks again when it opens the file, in case
    // the path changed in between.
    if (const std::optional<QString> kind = PrivateFiles::notARegularFile(path))
        return notAFileError(name, *kind);

    // Every enum case assigns raw, so this empty value is never returned as it stands.
    Result<QString> raw = QString();
    switch (*reader) {
    case Reader::PlainText:
        raw = readPlainText(path, name, limits);
        break;
    case Reader::Pdf:
        raw = readPdf(path, name, limits);
        break;
    case Reader::Word:
        raw = readWord(path, name, limits);
        break;
    case Reader::Rtf:
        raw = readRtf(path, name, limits);
        break;
    }
    if (!raw)
        return raw.error();

    AttachmentContent content;
    content.fileName = name;
    content.text = text::trimmed(*raw);
    // A file of only whitespace ends here, as well as one with no text at all.
    if (content.text.isEmpty())
        return emptyError();
    content.characterCount = text::characterCount(content.text);
    // The limit and the prefix both use text::characterCount's counting. With a limit L and a file
    // of L + 500 characters, the text keeps the first L and appends a note naming L and L + 500.
    // characterCount still holds the full count, not the truncated one.
    if (content.characterCount > kCharacterLimit) {
        content.text = text::characterPrefix(content.text, kCharacterLimit) +
                       QStringLiteral("\n\n[\u2026document truncated at %1 chars; full file is %2 chars]")
                           .arg(kCharacterLimit)
                           .arg(content.characterCount);
        content.truncated = true;
    }
    qCInfo(lcAttachmentLoader).noquote() << "attachment loaded chars=" + QString::number(content.characterCount)
                                         << "truncated=" + QString::number(content.truncated ? 1 : 0);
    return content;
}

} // namespace ostrevane
