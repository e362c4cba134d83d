#pragma once

#include "core/AttachmentReader.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QObject>
#include <QSettings>
#include <QString>

#include <optional>

namespace ostrevane {

// The meeting brief the language models receive: topic, participants, context and an attached document,
// each persisted like a setting (written on every assignment after loading). The attached document's text
// (up to 40,000 characters) is kept in a file of its own beside the settings file, so that the settings
// file, written whenever any setting changes, stays small; a text still stored in the settings under
// "meetingAttachmentText" (as earlier versions kept it) is read from there and moves to its file at the
// next assignment. The file is the user's alone (0600) and is replaced, never written through, when a
// link stands in its place; at launch it is read no further than the brief's 40,000 characters need.
class MeetingBrief : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString meetingTopic READ meetingTopic WRITE setMeetingTopic NOTIFY meetingTopicChanged)
    Q_PROPERTY(QString meetingParticipants READ meetingParticipants WRITE setMeetingParticipants
                   NOTIFY meetingParticipantsChanged)
    Q_PROPERTY(QString meetingContext READ meetingContext WRITE setMeetingContext NOTIFY meetingContextChanged)
    Q_PROPERTY(QString meetingAttachmentName READ meetingAttachmentName WRITE setMeetingAttachmentName
                   NOTIFY meetingAttachmentNameChanged)
    Q_PROPERTY(QString meetingAttachmentText READ meetingAttachmentText WRITE setMeetingAttachmentText
                   NOTIFY meetingAttachmentTextChanged)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)

public:
    // Reads the five fields from `store`, which must outlive this object, and from the attachment's file
    // beside it; `readAttachment` empty: the program's own attachment reader.
    MeetingBrief(QSettings& store, AttachmentReader readAttachment, QObject* parent = nullptr);

    const QString& meetingTopic() const { return m_meetingTopic; }
    void setMeetingTopic(const QString& value);
    const QString& meetingParticipants() const { return m_meetingParticipants; }
    void setMeetingParticipants(const QString& value);
    const QString& meetingContext() const { return m_meetingContext; }
    void setMeetingContext(const QString& value);
    const QString& meetingAttachmentName() const { return m_meetingAttachmentName; }
    void setMeetingAttachmentName(const QString& value);
    const QString& meetingAttachmentText() const { return m_meetingAttachmentText; }
    void setMeetingAttachmentText(const QString& value);
    // Where the attached document's text is kept: "<settings file's base name>.attachment.txt" beside the
    // settings file; empty when the store has no file.
    static QString attachmentTextPath(const QSettings& store);
    // True while importAttachment reads a document; a view offers no second import meanwhile.
    bool isImporting() const { return m_importsRunning > 0; }

    // The brief: the trimmed topic, participants and context with their labels, then the attached document,
    // separated by an empty line; nothing when none of them has text.
    std::optional<QString> meetingBrief() const;
    // The attached document fenced for a prompt; nothing when its trimmed text is empty.
    std::optional<QString> attachedDocumentBlock() const;
    // Empties the five fields in order, each assignment persisted.
    void clearMeetingContext();
    // Reads the document off the GUI thread and attaches it (name, then text). On failure nothing changes and
    // the reader's error comes back unchanged.
    QCoro::Task<Result<void>> importAttachment(QString path);

signals:
    void meetingTopicChanged();
    void meetingParticipantsChanged();
    void meetingContextChanged();
    void meetingAttachmentNameChanged();
    void meetingAttachmentTextChanged();
    // Any of the five fields was assigned.
    void meetingBriefChanged();
    void isImportingChanged();

private:
    void assign(QString& field, const QString& value, const char* key, void (MeetingBrief::*changed)());
    std::optional<QString> readAttachmentText() const;
    void storeAttachmentText();

    QSettings& m_store;
    AttachmentReader m_readAttachment;
    QString m_meetingTopic;
    QString m_meetingParticipants;
    QString m_meetingContext;
    QString m_meetingAttachmentName;
    QString m_meetingAttachmentText;
    int m_importsRunning = 0;
};

} // namespace ostrevane
