#include "core/MeetingBrief.h"

#include "core/AppSettingsFile.h"
#include "core/PersistedSetting.h"
#include "platform/Logging.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"
#include "records/AttachmentLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

namespace ostrevane {

namespace {

constexpr char kAttachmentTextKey[] = "meetingAttachmentText";
// Enough for the brief's 40,000 characters even when each is a cluster of several code points (a flag, a
// family emoji, a letter with marks), and for the truncation note after them.
constexpr qint64 kMaxAttachmentFileBytes = AttachmentLoader::kCharacterLimit * 32 + 4096;

// `bytes` without a UTF-8 sequence that the end of a partial read cut short.
QByteArray withoutCutCharacter(QByteArray bytes)
{
    qsizetype lead = bytes.size() - 1;
    // Back over at most three continuation bytes to the sequence's first byte.
    while (lead >= 0 && bytes.size() - lead <= 3 && (uchar(bytes[lead]) & 0xC0) == 0x80)
        --lead;
    if (lead < 0)
        return bytes;
    const uchar first = uchar(bytes[lead]);
    const qsizetype length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : (first & 0xF8) == 0xF0 ? 4 : 1;
    if (bytes.size() - lead < length)
        bytes.truncate(lead);
    return bytes;
}

// The brief's own form of a cut text: the first 40,000 characters and the note that says so.
const QRegularExpression& truncationNote()
{
    static const QRegularExpression note(
        QStringLiteral("^\\n\\n\\[\u2026document truncated at %1 chars; [^\\]\\n]*\\]$").arg(AttachmentLoader::kCharacterLimit));
    return note;
}

// `text` kept to the brief's 40,000 characters, with a note of the cut (`note` of the whole text's character
// count; by default the attachment reader's). A text the brief cut before (the attachment reader's, or an
// earlier launch's) comes back as it is.
QString bounded(const QString& text, const std::function<QString(qsizetype)>& note = {})
{
    // Every character takes at least one UTF-16 unit: a text this short cannot hold more.
    if (text.size() <= AttachmentLoader::kCharacterLimit)
        return text;
    const QString kept = text::characterPrefix(text, AttachmentLoader::kCharacterLimit);
    const QString rest = text.mid(kept.size());
    if (rest.isEmpty() || truncationNote().match(rest).hasMatch())
        return text;
    const qsizetype count = text::characterCount(text);
    if (note)
        return kept + note(count);
    return kept + QStringLiteral("\n\n[\u2026document truncated at %1 chars; full file is %2 chars]")
                      .arg(AttachmentLoader::kCharacterLimit)
                      .arg(count);
}

QString briefPart(const char* label, const QString& field)
{
    const QString value = text::trimmed(field);
    if (value.isEmpty())
        return {};
    return QLatin1String(label) + QStringLiteral(": ") + value;
}

} // namespace

MeetingBrief::MeetingBrief(QSettings& store, AttachmentReader readAttachment, QObject* parent)
    : QObject(parent), m_store(store), m_readAttachment(std::move(readAttachment))
{
    if (!m_readAttachment)
        m_readAttachment = [](QString path) { return AttachmentLoader::load(std::move(path)); };
    using settings_read::text;
    m_meetingTopic = text(m_store, "meetingTopic", {});
    m_meetingParticipants = text(m_store, "meetingParticipants", {});
    m_meetingContext = text(m_store, "meetingContext", {});
    m_meetingAttachmentName = text(m_store, "meetingAttachmentName", {});
    m_meetingAttachmentText = readAttachmentText().value_or(QString());
}

QString MeetingBrief::attachmentTextPath(const QSettings& store)
{
    const QString settingsFile = AppSettingsFile::fileOf(store);
    if (settingsFile.isEmpty())
        return {};
    const QFileInfo info(settingsFile);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".attachment.txt"));
}

std::optional<QString> MeetingBrief::readAttachmentText() const
{
    // Left in the settings by an earlier version (or by a failed write of the file): it is the newer one.
    if (m_store.contains(QLatin1String(kAttachmentTextKey)))
        return bounded(settings_read::text(m_store, kAttachmentTextKey, {}));
    const QString path = attachmentTextPath(m_store);
    if (path.isEmpty())
        return std::nullopt;
    // Opened only when it is a plain file: a named pipe there would hold the launch.
    if (const std::optional<QString> kind = AppSettingsFile::notAFile(path)) {
        consoleLine(QStringLiteral("AppState"),
                    QStringLiteral("the attached document's text is not read: %1 is %2").arg(path, *kind));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    // Written readable by everyone by earlier versions.
    PrivateFiles::tightenFile(path);
    if (!file.open(QIODevice::ReadOnly)) {
        consoleLine(QStringLiteral("AppState"), QStringLiteral("the attached document's text cannot be read from ") + path);
        return std::nullopt;
    }
    // The brief keeps 40,000 characters: a file larger than those can take is read no further, so a huge
    // file there cannot hold up the launch or fill memory.
    const qint64 fileBytes = file.size();
    const bool larger = fileBytes > kMaxAttachmentFileBytes;
    QByteArray bytes = file.read(kMaxAttachmentFileBytes);
    if (larger)
        bytes = withoutCutCharacter(bytes);
    const std::optional<QString> decoded = text::decodeUtf8Strict(bytes);
    if (!decoded) {
        consoleLine(QStringLiteral("AppState"),
                    QStringLiteral("the attached document's text in %1 is not UTF-8 text: not used").arg(path));
        return std::nullopt;
    }
    const auto savedTextNote = [fileBytes](qsizetype) {
        return QStringLiteral("\n\n[\u2026document truncated at %1 chars; the saved text is %2 bytes]")
            .arg(AttachmentLoader::kCharacterLimit)
            .arg(fileBytes);
    };
    if (!larger) {
        // Bounded in bytes only as far as the reading goes: the characters are what the brief keeps.
        const QString kept = bounded(*decoded, savedTextNote);
        if (kept.size() != decoded->size())
            consoleLine(QStringLiteral("AppState"),
                        QStringLiteral("the attached document's text file %1 holds more than the brief keeps: its "
                                       "first %2 characters are used")
                            .arg(path)
                            .arg(AttachmentLoader::kCharacterLimit));
        return kept;
    }
    consoleLine(QStringLiteral("AppState"),
                QStringLiteral("the attached document's text file %1 is %2 bytes, more than the brief keeps: its first "
                               "%3 characters are used")
                    .arg(path)
                    .arg(fileBytes)
                    .arg(AttachmentLoader::kCharacterLimit));
    return text::characterPrefix(*decoded, AttachmentLoader::kCharacterLimit) + savedTextNote(0);
}

void MeetingBrief::storeAttachmentText()
{
    const QString key = QLatin1String(kAttachmentTextKey);
    const QString path = attachmentTextPath(m_store);
    std::optional<QString> problem = QStringLiteral("no settings file");
    if (!path.isEmpty()) {
        if (const std::optional<QString> kind = AppSettingsFile::notAFile(path)) {
            problem = QStringLiteral("%1 is %2").arg(path, *kind);
        } else {
            // A link there is replaced by the file, never written through: what it points to (perhaps outside
            // the settings folder, perhaps not there yet) stays as it is.
            bool replacedLink = false;
            problem = PrivateFiles::write(path, m_meetingAttachmentText.toUtf8(), &replacedLink);
            if (replacedLink)
                consoleLine(QStringLiteral("AppState"),
                            QStringLiteral("%1 was a symbolic link: replaced by a file of its own; what it pointed to "
                                           "was not written")
                                .arg(path));
        }
    }
    if (!problem) {
        if (m_store.contains(key)) {
            m_store.remove(key);
            AppSettingsWriter::noteChange(m_store);
        }
        return;
    }
    // Not lost for want of its file: kept in the settings, where it is read from first.
    consoleLine(QStringLiteral("AppState"),
                QStringLiteral("the attached document's text cannot be written (%1): kept in the settings").arg(*problem));
    m_store.setValue(key, m_meetingAttachmentText);
    AppSettingsWriter::noteChange(m_store);
}

void MeetingBrief::assign(QString& field, const QString& value, const char* key, void (MeetingBrief::*changed)())
{
    assignPersisted(this, m_store, field, value, key, changed);
    emit meetingBriefChanged();
}

void MeetingBrief::setMeetingTopic(const QString& value)
{
    assign(m_meetingTopic, value, "meetingTopic", &MeetingBrief::meetingTopicChanged);
}

void MeetingBrief::setMeetingParticipants(const QString& value)
{
    assign(m_meetingParticipants, value, "meetingParticipants", &MeetingBrief::meetingParticipantsChanged);
}

void MeetingBrief::setMeetingContext(const QString& value)
{
    assign(m_meetingContext, value, "meetingContext", &MeetingBrief::meetingContextChanged);
}

void MeetingBrief::setMeetingAttachmentName(const QString& value)
{
    assign(m_meetingAttachmentName, value, "meetingAttachmentName", &MeetingBrief::meetingAttachmentNameChanged);
}

void MeetingBrief::setMeetingAttachmentText(const QString& value)
{
    m_meetingAttachmentText = bounded(value);
    storeAttachmentText();
    emit meetingAttachmentTextChanged();
    emit meetingBriefChanged();
}

std::optional<QString> MeetingBrief::attachedDocumentBlock() const
{
    const QString body = text::trimmed(m_meetingAttachmentText);
    if (body.isEmpty())
        return std::nullopt;
    QString name = text::trimmed(m_meetingAttachmentName);
    if (name.isEmpty())
        name = QStringLiteral("(unnamed file)");
    return QStringLiteral("Attached document \u2014 ") + name + QStringLiteral(":\n<<<DOC\n") + body +
           QStringLiteral("\nDOC>>>");
}

std::optional<QString> MeetingBrief::meetingBrief() const
{
    QStringList parts;
    for (const QString& part : {briefPart("Topic", m_meetingTopic), briefPart("Participants", m_meetingParticipants),
                                briefPart("Context", m_meetingContext)}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    if (std::optional<QString> document = attachedDocumentBlock())
        parts.append(*document);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

void MeetingBrief::clearMeetingContext()
{
    setMeetingTopic({});
    setMeetingParticipants({});
    setMeetingContext({});
    setMeetingAttachmentName({});
    setMeetingAttachmentText({});
}

QCoro::Task<Result<void>> MeetingBrief::importAttachment(QString path)
{
    QPointer<MeetingBrief> self(this);
    AttachmentReader reader = m_readAttachment; // this object may be gone when the read ends
    ++m_importsRunning;
    if (m_importsRunning == 1)
        emit isImportingChanged();
    Result<AttachmentContent> read = co_await reader(std::move(path));
    if (!self)
        co_return read ? Result<void>() : Result<void>(read.error());
    --m_importsRunning;
    if (m_importsRunning == 0)
        emit isImportingChanged();
    if (!read)
        co_return read.error();
    setMeetingAttachmentName(read->fileName);
    setMeetingAttachmentText(read->text);
    co_return Result<void>();
}

} // namespace ostrevane
