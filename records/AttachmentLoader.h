#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace ostrevane {

// The text read from one attached document.
struct AttachmentContent {
    QString fileName;
    QString text;
    qsizetype characterCount = 0; // of the trimmed text, before any cut
    bool truncated = false;

    friend bool operator==(const AttachmentContent&, const AttachmentContent&) = default;
};

// Guards against a huge file or a zip whose parts inflate far beyond their packed size.
struct AttachmentLimits {
    qint64 maxFileBytes = 64LL * 1024 * 1024;
    qint64 maxInflatedBytes = 64LL * 1024 * 1024;
};

// Reads the text of a document attached to the meeting brief: PDF, Word (.docx), RTF, Markdown or plain
// text. The reading runs on a worker thread.
class AttachmentLoader {
public:
    static constexpr char kErrorDomain[] = "AttachmentLoader";
    enum ErrorCode { Unsupported = 1, Empty, PdfUnreadable, WordUnreadable, Unreadable, TooLarge };

    static constexpr qsizetype kCharacterLimit = 40000;

    using Limits = AttachmentLimits;

    // What the brief's open dialog offers, as MIME types in the dialog's order: PDF, plain text, Markdown,
    // RTF, legacy Word and Word (.docx).
    static QStringList supportedMimeTypes();

    static QCoro::Task<Result<AttachmentContent>> load(QString path, Limits limits = {});

    // The same work on the calling thread.
    static Result<AttachmentContent> loadNow(const QString& path, const Limits& limits = {});

    static Error unsupportedError(const QString& extension);
    static Error emptyError();
    // Only regular files are read: `kind` says what stands there instead ("a named pipe", "a folder", ...).
    static Error notAFileError(const QString& name, const QString& kind);
    static Error pdfUnreadableError();
    static Error wordUnreadableError();
};

} // namespace ostrevane
