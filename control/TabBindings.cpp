#include "control/TabBindings.h"

namespace ostrevane::tabs {

QLabel* makeLabel(const QString& text, const QFont& font, bool wrap, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace ostrevane::tabs
