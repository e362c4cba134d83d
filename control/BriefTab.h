#pragma once

#include "control/TabColors.h"
#include "core/MemoContext.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QTextEdit;
class QLineEdit;
class QToolButton;

namespace ostrevane {

class AppState;
class Banner;
class ElidedLabel;
class RoundedPanel;
class ChipButton;

// The brief tab: topic, participants, context and one attached document, locked while a session runs.
// Made when its tab is shown and dropped when another is; an import that ends later leaves it alone.
class BriefTab : public QWidget {
    Q_OBJECT

public:
    explicit BriefTab(AppState& state, QWidget* parent = nullptr);

    // Asks for a document with a window-modal file dialog, then imports it.
    void attachFile();
    // Imports a chosen document; refused while another import runs, so the newest choice always wins.
    void importFile(const QString& path);
    void removeAttachment();
    // Puts a reviewed voice memo into the context.
    void useTranscript(UseTranscriptMode mode, const QString& text);
    // The voice-memo button is offered once the recorder sheet can be opened.
    void setVoiceMemoAvailable(bool available);

    const std::optional<QString>& attachmentError() const { return m_attachmentError; }
    bool isLoadingAttachment() const;

signals:
    void voiceMemoRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<> runImport(QPointer<BriefTab> tab, AppState* state, QString path);
    void importFinished(const std::optional<QString>& error);
    void refreshLock();
    void refreshAttachment();
    // Each button that would do nothing now is drawn disabled; while the brief is locked it says why.
    void refreshButtons();

    AppState& m_state;
    TabColors m_colors;
    std::optional<QString> m_attachmentError;
    bool m_isLoadingAttachment = false;
    bool m_voiceMemoAvailable = false;

    Banner* m_lockBanner;
    QWidget* m_fields;
    QWidget* m_attachmentContent;
    QTextEdit* m_contextEditor;
    RoundedPanel* m_attachmentRow;
    ElidedLabel* m_attachmentName;
    QLabel* m_attachmentSize;
    QToolButton* m_removeAttachment;
    ChipButton* m_attachButton;
    ChipButton* m_replaceButton;
    ChipButton* m_voiceMemoButton;
    QLabel* m_errorLabel;
    ChipButton* m_clearButton;
};

} // namespace ostrevane
