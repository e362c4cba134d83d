#include "core/MeetingBrief.h"

#include "core/PersistedSetting.h"
#include "platform/Text.h"
#include "records/AttachmentLoader.h"

#include <QPointer>
#include <QStringList>

namespace ostrevane {

namespace {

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
    m_meetingAttachmentText = text(m_store, "meetingAttachmentText", {});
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
    assign(m_meetingAttachmentText, value, "meetingAttachmentText", &MeetingBrief::meetingAttachmentTextChanged);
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
