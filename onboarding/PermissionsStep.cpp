#include "onboarding/PermissionsStep.h"

#include "core/AppState.h"
#include "engine/audio/CaptureSourceProbe.h"

#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

QWidget* permissionRow(const QString& symbol, const QString& title, const QString& explanation, PlainLabel** status,
                       QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* symbolColumn = new QWidget(row);
    symbolColumn->setFixedWidth(28);
    auto* symbolLayout = new QVBoxLayout(symbolColumn);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(new SymbolLabel(symbol, 18 * Theme::kSymbolScale, Theme::systemGreen(), symbolColumn), 0,
                            Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(symbolColumn, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new PlainLabel(title, Fonts::make(14, Fonts::Semibold), Qt::white, row));
    titleRow->addStretch();
    // Whether a session could record this source, so that one it cannot is named before the first start.
    *status = new PlainLabel(PermissionsStep::checkingText(), Fonts::make(11, Fonts::Semibold), Theme::white(0.55), row);
    titleRow->addWidget(*status);
    texts->addLayout(titleRow);
    texts->addWidget(new PlainLabel(explanation, Fonts::make(11.5), Theme::white(0.65), row, {.wrap = true}));
    layout->addLayout(texts, 1);
    return row;
}

void showStatus(PlainLabel* status, bool allowed, bool offered)
{
    if (!allowed) {
        status->setText(PermissionsStep::notAllowedText());
        status->setTone(Theme::systemOrange());
    } else if (offered) {
        status->setText(PermissionsStep::availableText());
        status->setTone(Theme::systemGreen());
    } else {
        status->setText(PermissionsStep::notFoundText());
        status->setTone(Theme::systemOrange());
    }
}

} // namespace

PermissionsStep::PermissionsStep(AppState& state, const CapturePermissions& permissions, QWidget* parent)
    : QWidget(parent),
      m_microphoneAllowed(permissions.microphoneStatus() == CapturePermission::Allowed),
      m_systemAudioAllowed(permissions.systemAudioAllowed())
{
    // The flow is never narrower than this, so the page keeps one width and its texts wrap alike.
    setFixedWidth(kMaxWidthPx);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    auto* symbol = new SymbolLabel(QStringLiteral("lock.shield.fill"), 56 * Theme::kSymbolScale, Theme::systemGreen(), this);
    auto* symbolRow = new QVBoxLayout;
    symbolRow->setContentsMargins(0, 0, 0, 4);
    symbolRow->addWidget(symbol, 0, Qt::AlignHCenter);
    stack->addLayout(symbolRow);
    stack->addWidget(new PlainLabel(tr("Two audio sources, audio only"),
                                    Fonts::make(24, Fonts::Bold, FontDesign::Rounded), Qt::white, this,
                                    {.alignment = Qt::AlignCenter}));

    auto* card = new RoundedPanel(12, Theme::white(0.05), {}, this);
    card->setObjectName(QStringLiteral("permissionCard"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(14);
    rows->addWidget(permissionRow(QStringLiteral("mic.fill"), tr("Microphone"),
                                  tr("To capture what you say. Audio is streamed for transcription and never stored — "
                                     "transcripts and debriefs are saved only on this computer."),
                                  &m_microphoneStatus, card));
    rows->addWidget(permissionRow(QStringLiteral("rectangle.on.rectangle"), tr("System Audio"),
                                  tr("How Ostrevane hears the other side of the call: the monitor of your sound output. "
                                     "Only audio is captured — never your screen or video."),
                                  &m_systemAudioStatus, card));
    stack->addWidget(card);

    m_closingNote = new PlainLabel(
        tr("Linux asks no permission for these: desktop apps can record both without a prompt.\n"
           "Ostrevane uses the default microphone and output of your sound settings."),
        Fonts::make(12), Theme::white(0.55), this, {.wrap = true, .alignment = Qt::AlignCenter});
    m_closingNote->setObjectName(QStringLiteral("closingNote"));
    stack->addWidget(m_closingNote);

    // The sound server answers on its own time; the page may be gone by then.
    [](QPointer<PermissionsStep> self, AppState& from) -> QCoro::Task<> {
        const OfferedCaptureSources offered = co_await from.offeredCaptureSources();
        if (self)
            self->showOffered(offered);
    }(QPointer<PermissionsStep>(this), state);
}

void PermissionsStep::showOffered(const OfferedCaptureSources& offered)
{
    showStatus(m_microphoneStatus, m_microphoneAllowed, offered.microphone);
    showStatus(m_systemAudioStatus, m_systemAudioAllowed, offered.systemAudio);
    if (!m_microphoneAllowed || !m_systemAudioAllowed) {
        m_closingNote->setText(tr("A blocked source cannot be recorded: allow it where your desktop manages access,\n"
                                  "then press Start."));
    } else if (!offered.microphone || !offered.systemAudio) {
        m_closingNote->setText(tr("A source that is not found cannot be recorded: connect it, or choose it\n"
                                  "as the default in your sound settings, then press Start."));
    }
}

QString PermissionsStep::checkingText() { return tr("Checking…"); }
QString PermissionsStep::availableText() { return tr("Available"); }
QString PermissionsStep::notFoundText() { return tr("Not found"); }
QString PermissionsStep::notAllowedText() { return tr("Not allowed"); }

QString PermissionsStep::microphoneStatusText() const { return m_microphoneStatus->text(); }
QString PermissionsStep::systemAudioStatusText() const { return m_systemAudioStatus->text(); }

} // namespace ostrevane
