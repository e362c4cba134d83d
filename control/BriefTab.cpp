/*
 * Builds the meeting brief tab: a topic, participants and free-text context bound to MeetingBrief,
 * an area that imports one attached document, and a button that clears the brief. Edits go
 * straight into MeetingBrief through Bindings and the editor's textChanged, and MeetingBrief's
 * signals drive refreshLock and refreshAttachment in return. An import runs as a coroutine:
 * importFile sets the loading flag, runImport awaits AppState::importAttachment, and
 * importFinished clears the flag and stores any error. While a session runs, a lock banner shows,
 * the fields and attachment area are disabled, and refreshButtons sets each button's state and
 * tooltip itself.
 */
#include "control/BriefTab.h"

#include "control/BriefCharacterCount.h"
#include "core/AppState.h"
#include "core/MeetingBrief.h"
#include "core/SessionController.h"
#include "platform/Text.h"
#include "records/AttachmentLoader.h"
#include "ui/Banner.h"
#include "ui/Bindings.h"
#include "ui/Card.h"
#include "ui/ChipButton.h"
#include "ui/DarkPalette.h"
#include "ui/ElidedLabel.h"
#include "ui/FieldLabel.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QAbstractTextDocumentLayout>
#include <QTextEdit>
#include <cmath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrevane {

namespace {

// The context frame grows with its text between the min and max heights. The padding is the inner
// margin on every side, so it counts twice in the height.
constexpr int kContextMinHeightPx = 110;
constexpr int kContextMaxHeightPx = 220;
constexpr int kContextPaddingPx = 7;

// "*.pdf" → "*.[pP][dD][fF]": the dialog's patterns match file names case-sensitively on Linux.
QString caseInsensitivePattern(const QString& glob)
{
    QString pattern;
    for (QChar c : glob) {
        // Only letters that have two cases are bracketed; '*', '.' and digits pass through
        // unchanged. For example, "*.md" becomes "*.[mM][dD]".
        if (c.isLetter() && c.toLower() != c.toUpper())
            pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            pattern += c;
    }
    return pattern;
}

// Collects the globs of every supported MIME type, keeping only extension globs and dropping
// repeats, in the order they are found.
QStringList attachmentPatterns()
{
    QMimeDatabase mimes;
    QStringList patterns;
    for (const QString& name : AttachmentLoader::supportedMimeTypes()) {
        for (const QString& glob : mimes.mimeTypeForName(name).globPatterns()) {
            const QString pattern = caseInsensitivePattern(glob);
            // Comparing the bracketed forms means "*.pdf" and "*.PDF" produce one entry.
            if (glob.startsWith(QLatin1String("*.")) && !patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    return patterns;
}

// The folder a document was last attached from in this run: the tab is made anew at every visit, the
// folder is the user's.
QString& lastAttachFolder()
{
    // A function-local static: shared by every BriefTab in the process, empty at start, and kept
    // only in memory for this run.
    static QString folder;
    return folder;
}

// Where the attach dialog opens: the folder last used while it is still there, else the home folder (not
// the working folder the program was started in, which tells nothing of where documents are).
QString attachDialogFolder()
{
    const QString& last = lastAttachFolder();
    // Checked at every open, so a folder that has been removed since falls back to the home
    // folder.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

// Stacks a label over its input with 5 px between them; the new block becomes the parent of both.
QWidget* fieldBlock(FieldLabel* label, QWidget* input)
{
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(label);
    layout->addWidget(input);
    return block;
}

} // namespace

// Builds the header, lock banner, fields card, attachment card and clear row in that order. The
// follow hooks come last because refreshLock and refreshAttachment use the widgets created above.
BriefTab::BriefTab(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    MeetingBrief* brief = state.brief();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(14);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = new PlainLabel(QStringLiteral("Meeting brief"), Fonts::make(17, Fonts::Bold, FontDesign::Rounded));
    auto* subtitle = new PlainLabel(QStringLiteral("What Ostrevane should know before the call. It shapes every cue, "
                                                   "every answer, and the final debrief."),
                                    Fonts::make(12.5), Tone::secondary(), nullptr, {.wrap = true});
    header->addWidget(title);
    header->addWidget(subtitle);
    root->addLayout(header);

    // Lock notice.
    m_lockBanner = new Banner(Banner::Style::Info, QStringLiteral("lock.fill"),
                              QStringLiteral("The brief is locked while a session is running"),
                              QStringLiteral("It was sent to the model when you pressed Start. Stop the session to "
                                             "change it."));
    m_lockBanner->setObjectName(QStringLiteral("lockBanner"));
    root->addWidget(m_lockBanner);

    // Fields.
    auto* fieldsCard = new Card(16);
    // A single container, so refreshLock can disable all three fields at once.
    m_fields = new QWidget;
    auto* fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(14);
    auto* topic = new QLineEdit;
    topic->setObjectName(QStringLiteral("topicField"));
    topic->setPlaceholderText(QStringLiteral("e.g. Renewal call with Acme — they're evaluating a competitor"));
    Bindings::lineEdit(topic, brief, &MeetingBrief::meetingTopicChanged, &MeetingBrief::meetingTopic,
                       &MeetingBrief::setMeetingTopic);
    auto* participants = new QLineEdit;
    participants->setObjectName(QStringLiteral("participantsField"));
    participants->setPlaceholderText(QStringLiteral("e.g. Me (AE); Dana (VP Eng, sceptical); Luis (procurement)"));
    Bindings::lineEdit(participants, brief, &MeetingBrief::meetingParticipantsChanged,
                       &MeetingBrief::meetingParticipants, &MeetingBrief::setMeetingParticipants);

    // A rounded field behind the context editor: a faint fill and a hairline, both of the primary colour.
    auto* contextFrame = new RoundedPanel(7, Tone::primary(0.05), Tone::primary(0.1));
    auto* contextLayout = new QVBoxLayout(contextFrame);
    contextLayout->setContentsMargins(kContextPaddingPx, kContextPaddingPx, kContextPaddingPx, kContextPaddingPx);
    // Plain text only, with every background made transparent so the rounded panel's fill shows
    // through.
    m_contextEditor = new QTextEdit;
    m_contextEditor->setObjectName(QStringLiteral("contextEditor"));
    m_contextEditor->setAcceptRichText(false);
    m_contextEditor->setFont(Fonts::make(12.5));
    m_contextEditor->setFrameShape(QFrame::NoFrame);
    m_contextEditor->viewport()->setAutoFillBackground(false);
    m_contextEditor->setAutoFillBackground(false);
    m_contextEditor->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    // With no document margin, the only padding is the layout margin, which is the amount
    // fitContext adds.
    m_contextEditor->document()->setDocumentMargin(0);
    contextLayout->addWidget(m_contextEditor);
    // The frame height is the document height rounded up plus twice the padding, then clamped. A
    // 40 px document gives 54, raised to 110. A 300 px document gives 314, capped at 220, and the
    // editor scrolls beyond that.
    auto fitContext = [this, contextFrame] {
        const int content = int(std::ceil(m_contextEditor->document()->size().height())) + 2 * kContextPaddingPx;
        contextFrame->setFixedHeight(std::clamp(content, kContextMinHeightPx, kContextMaxHeightPx));
    };
    connect(m_contextEditor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            fitContext);
    // The starting height, before the layout reports any document size.
    contextFrame->setFixedHeight(kContextMinHeightPx);
    // From model to editor. When the text already matches, as after typing, nothing is written
    // back, since setPlainText would reset the cursor. The blocker stops setPlainText from firing
    // textChanged and pushing the same text into the brief again.
    Bindings::follow(brief, m_contextEditor, &MeetingBrief::meetingContextChanged, &MeetingBrief::meetingContext,
                     [this](const QString& value) {
                         if (m_contextEditor->toPlainText() == value)
                             return;
                         const QSignalBlocker blocker(m_contextEditor);
                         m_contextEditor->setPlainText(value);
                     });
    // From editor to model, on every change of the text.
    connect(m_contextEditor, &QTextEdit::textChanged, brief,
            [this, brief] { brief->setMeetingContext(m_contextEditor->toPlainText()); });

    fields->addWidget(fieldBlock(new FieldLabel(QStringLiteral("Topic")), topic));
    fields->addWidget(fieldBlock(new FieldLabel(QStringLiteral("Participants")), participants));
    fields->addWidget(fieldBlock(new FieldLabel(QStringLiteral("Context & goal"),
                                                QStringLiteral("Background, prior emails, constraints, what a win "
                                                               "looks like.")),
                                 contextFrame));
    fieldsCard->addContent(m_fields);
    root->addWidget(fieldsCard);

    // Attachment.
    auto* attachmentCard = new Card(16);
    // A single container, so refreshLock can disable the whole attachment area at once.
    m_attachmentContent = new QWidget;
    auto* attachment = new QVBoxLayout(m_attachmentContent);
    attachment->setContentsMargins(0, 0, 0, 0);
    attachment->setSpacing(10);
    attachment->addWidget(new FieldLabel(
        QStringLiteral("Attach material"),
        QStringLiteral("A PDF, Word, TXT, RTF or Markdown file (up to 40K characters of text) — or talk through your "
                       "prep and we'll transcribe it into the context.")));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);

    // The attached document's capsule.
    m_attachmentRow = new RoundedPanel(7, Tone::primary(0.06));
    m_attachmentRow->setObjectName(QStringLiteral("attachmentRow"));
    auto* row = new QHBoxLayout(m_attachmentRow);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    auto* docSymbol = new SymbolLabel(QStringLiteral("doc.text.fill"), 12, Theme::systemGreen());
    // One line, shortened in the middle when too long.
    m_attachmentName = new ElidedLabel(Fonts::make(12, Fonts::Medium), {}, Qt::ElideMiddle);
    m_attachmentName->setObjectName(QStringLiteral("attachmentName"));
    // The minimum width leaves room for at least one character on each side of the ellipsis.
    m_attachmentName->setMinimumWidth(m_attachmentName->fontMetrics().horizontalAdvance(QStringLiteral("M…M")));
    m_attachmentName->setMaximumWidth(260);
    m_attachmentSize =
        new PlainLabel({}, Fonts::make(10.5, Fonts::Regular, FontDesign::Monospaced), Tone::secondary());
    m_attachmentSize->setObjectName(QStringLiteral("attachmentSize"));
    m_removeAttachment = new QToolButton;
    m_removeAttachment->setObjectName(QStringLiteral("removeAttachmentButton"));
    m_removeAttachment->setAutoRaise(true);
    m_removeAttachment->setFont(Icon::font(13 * Theme::kSymbolScale));
    m_removeAttachment->setText(Icon::text(QStringLiteral("xmark.circle.fill")));
    m_removeAttachment->setToolTip(QStringLiteral("Remove attachment"));
    m_removeAttachment->setCursor(Qt::PointingHandCursor);
    // Recoloured with the secondary tone whenever m_colors.apply runs.
    m_colors.add(m_removeAttachment, TabColors::secondary());
    connect(m_removeAttachment, &QToolButton::clicked, this, &BriefTab::removeAttachment);
    row->addWidget(docSymbol);
    row->addWidget(m_attachmentName, 1);
    row->addWidget(m_attachmentSize);
    row->addWidget(m_removeAttachment);

    m_attachButton = new ChipButton(QStringLiteral("paperclip"), QStringLiteral("Attach file"));
    m_attachButton->setObjectName(QStringLiteral("attachButton"));
    m_replaceButton = new ChipButton(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Replace"));
    m_replaceButton->setObjectName(QStringLiteral("replaceButton"));
    m_voiceMemoButton = new ChipButton(QStringLiteral("mic.fill"), QStringLiteral("Voice memo"));
    m_voiceMemoButton->setObjectName(QStringLiteral("voiceMemoButton"));
    // Offered once the recorder sheet is wired to this tab.
    connect(m_attachButton, &ChipButton::clicked, this, &BriefTab::attachFile);
    connect(m_replaceButton, &ChipButton::clicked, this, &BriefTab::attachFile);
    // The tab only emits the request. Whether the button is enabled depends on
    // setVoiceMemoAvailable.
    connect(m_voiceMemoButton, &ChipButton::clicked, this, &BriefTab::voiceMemoRequested);
    buttons->addWidget(m_attachButton);
    // The attach button and the capsule share this spot, and refreshAttachment shows only one of
    // them at a time.
    buttons->addWidget(m_attachmentRow);
    buttons->addWidget(m_replaceButton);
    buttons->addWidget(m_voiceMemoButton);
    buttons->addStretch(1);
    attachment->addLayout(buttons);

    // Shown only while m_attachmentError holds a text.
    m_errorLabel = new PlainLabel({}, Fonts::make(11), {}, nullptr, {.wrap = true});
    m_errorLabel->setObjectName(QStringLiteral("attachmentError"));
    m_colors.add(m_errorLabel, [](const QPalette& palette) { return Theme::systemRed(DarkPalette::isDark(palette)); });
    attachment->addWidget(m_errorLabel);
    attachmentCard->addContent(m_attachmentContent);
    root->addWidget(attachmentCard);

    // Clear.
    auto* clearRow = new QHBoxLayout;
    clearRow->addStretch(1);
    m_clearButton = new ChipButton(QStringLiteral("eraser"), QStringLiteral("Clear brief"));
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(m_clearButton, &ChipButton::clicked, this, [this] { m_state.clearMeetingContext(); });
    clearRow->addWidget(m_clearButton);
    root->addLayout(clearRow);
    root->addStretch(1);

    SessionController* session = state.session();
    Bindings::follow(session, this, &SessionController::isRunningChanged, &SessionController::isRunning,
                     [this](bool) { refreshLock(); });
    // The topic value is ignored; the signal only triggers both refreshes, which also re-check
    // whether the clear button can be used.
    Bindings::follow(brief, this, &MeetingBrief::meetingBriefChanged, &MeetingBrief::meetingTopic,
                     [this](const QString&) {
                         refreshLock();
                         refreshAttachment();
                     });
    // Import changes update the button's "Loading…" label, including imports started by an earlier
    // instance of this tab.
    Bindings::follow(brief, this, &MeetingBrief::isImportingChanged, &MeetingBrief::isImporting,
                     [this](bool) { refreshAttachment(); });
    m_colors.apply(palette());
}

bool BriefTab::isLoadingAttachment() const
{
    // The brief's own count also covers an import started by an earlier instance of this tab.
    return m_isLoadingAttachment || m_state.brief()->isImporting();
}

// Does nothing while a load is running. open() shows the dialog window-modally and returns at
// once; the chosen file arrives through fileSelected, and WA_DeleteOnClose frees the dialog once
// it closes.
void BriefTab::attachFile()
{
    if (isLoadingAttachment())
        return;
    auto* dialog = new QFileDialog(this, QStringLiteral("Attach meeting context"));
    dialog->setObjectName(QStringLiteral("attachDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Attach"));
    // A filter names file types; the dialog's message goes under its file list. Qt's own dialog is used
    // everywhere so that the message is always there (a desktop's dialog has no place for one).
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setDirectory(attachDialogFolder());
    dialog->setNameFilter(QStringLiteral("PDF, Word, TXT, RTF or Markdown files (%1)")
                              .arg(attachmentPatterns().join(QLatin1Char(' '))));
    // Qt's own dialog uses a grid layout, and the message fills a new last row spanning every
    // column. With any other layout, no message is added.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel(
            QStringLiteral("PDF, Word, TXT, RTF, or Markdown. Up to 40,000 chars of extracted text."), dialog);
        message->setObjectName(QStringLiteral("attachDialogMessage"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // An empty path is ignored. The folder is remembered before the import starts, even if the
    // import later fails.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (path.isEmpty())
            return;
        lastAttachFolder() = QFileInfo(path).absolutePath();
        importFile(path);
    });
    dialog->open();
}

// Drops a second request while a load runs. It also clears any old error and shows the loading
// state before the import starts.
void BriefTab::importFile(const QString& path)
{
    if (isLoadingAttachment())
        return;
    m_attachmentError.reset();
    m_isLoadingAttachment = true;
    refreshAttachment();
    // Not awaited; the QPointer lets runImport tell whether this tab still exists when the import
    // ends.
    runImport(QPointer<BriefTab>(this), &m_state, path);
}

// Static, and the path is moved into the import. If the tab was destroyed meanwhile, the result is
// dropped.
QCoro::Task<> BriefTab::runImport(QPointer<BriefTab> tab, AppState* state, QString path)
{
    const Result<void> result = co_await state->importAttachment(std::move(path));
    if (!tab)
        co_return;
    // Success passes no error; a failure passes its description.
    tab->importFinished(result ? std::nullopt : std::optional<QString>(result.error().description));
}

// Clears the local loading flag and shows the error, if any, under the buttons.
void BriefTab::importFinished(const std::optional<QString>& error)
{
    m_isLoadingAttachment = false;
    m_attachmentError = error;
    refreshAttachment();
}

// Empties both the name and the text. refreshAttachment treats empty text as no attachment and
// brings the attach button back.
void BriefTab::removeAttachment()
{
    m_state.brief()->setMeetingAttachmentName(QString());
    m_state.brief()->setMeetingAttachmentText(QString());
    m_attachmentError.reset();
    refreshAttachment();
}

// The new context comes from contextWithMemo, given the current context, the memo text and the
// mode.
void BriefTab::useTranscript(UseTranscriptMode mode, const QString& text)
{
    m_state.brief()->setMeetingContext(contextWithMemo(m_state.brief()->meetingContext(), text, mode));
}

void BriefTab::setVoiceMemoAvailable(bool available)
{
    m_voiceMemoAvailable = available;
    refreshButtons();
}

// While a session runs, the banner shows and both containers are disabled; refreshButtons then
// sets each button explicitly.
void BriefTab::refreshLock()
{
    const bool running = m_state.session()->isRunning();
    m_lockBanner->setVisible(running);
    m_fields->setEnabled(!running);
    m_attachmentContent->setEnabled(!running);
    refreshButtons();
}

void BriefTab::refreshButtons()
{
    // A button disabled only through its container keeps its enabled look: each one is set itself.
    const bool locked = m_state.session()->isRunning();
    const bool loading = isLoadingAttachment();
    const QString lockReason = locked ? QStringLiteral("The brief is locked while a session is running") : QString();
    // Every button gets the same tooltip: the lock reason while running, otherwise empty, which
    // clears any earlier reason.
    const auto set = [&lockReason](ChipButton* button, bool enabled) {
        button->setEnabled(enabled);
        button->setToolTip(lockReason);
    };
    set(m_attachButton, !locked && !loading);
    set(m_replaceButton, !locked && !loading);
    set(m_voiceMemoButton, !locked && m_voiceMemoAvailable);
    set(m_clearButton, !locked && m_state.brief()->meetingBrief().has_value());
}

// An attachment counts as present whenever its text is non-empty, whatever the name. A missing
// name shows as "(unnamed)", with an empty tooltip.
void BriefTab::refreshAttachment()
{
    const MeetingBrief* brief = m_state.brief();
    const bool loading = isLoadingAttachment();
    const bool attached = !brief->meetingAttachmentText().isEmpty();
    m_attachButton->setVisible(!attached);
    // During a replace, the attach button stays hidden, so only the disabled Replace button shows
    // that a load is running.
    m_attachButton->setLabel(loading ? QStringLiteral("Loading…") : QStringLiteral("Attach file"));
    m_attachmentRow->setVisible(attached);
    m_replaceButton->setVisible(attached);
    refreshButtons();
    const QString name = brief->meetingAttachmentName();
    m_attachmentName->setText(name.isEmpty() ? QStringLiteral("(unnamed)") : name);
    m_attachmentName->setToolTip(name);
    // The size is a character count; for example, 1234 characters shows as "1.2 K chars".
    m_attachmentSize->setText(characterCountLabel(text::characterCount(brief->meetingAttachmentText())));
    m_errorLabel->setVisible(m_attachmentError.has_value());
    m_errorLabel->setText(m_attachmentError.value_or(QString()));
}

void BriefTab::changeEvent(QEvent* event)
{
    // Only the colours registered in m_colors need redoing after a palette change.
    if (event->type() == QEvent::PaletteChange)
        m_colors.apply(palette());
    QWidget::changeEvent(event);
}

} // namespace ostrevane
