/*
 * A row of checkable segments held by an exclusive QButtonGroup whose ids are their indexes. The
 * group keeps one segment checked, and its idToggled for the newly checked side becomes
 * currentChanged. The control paints a faint rounded track behind the segments, and each segment
 * paints its own selection, text and focus ring.
 */
#include "ui/SegmentedControl.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

class Segment : public QAbstractButton {
public:
    Segment(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setCheckable(true);
        // Tab focus only, so clicking a segment selects it without taking keyboard focus.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // Measures the text with its mnemonic handling and adds 20 across and 8 down as padding.
        return {int(std::ceil(metrics.size(Qt::TextShowMnemonic, text()).width() + 20)),
                int(std::ceil(metrics.height() + 8))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!isEnabled())
            painter.setOpacity(0.45);
        const QColor primary = DarkPalette::primary(palette());
        if (isChecked())
            Painting::roundedRect(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 5,
                                  Theme::withOpacity(primary, 0.16), Theme::withOpacity(primary, 0.1));
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(isChecked() ? primary : DarkPalette::secondary(palette()));
        painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextShowMnemonic, text());
        // The focus ring is drawn after the text, in the highlight colour, on the same outline
        // inset by 1 that the selection uses.
        if (hasFocus())
            Painting::roundedRect(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 5, Qt::transparent,
                                  palette().color(QPalette::Highlight));
    }
};

} // namespace

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent), m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(1, 1, 1, 1);
    m_row->setSpacing(0);
    setFont(Fonts::make(11.5, Fonts::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Only the checked side emits, so moving from one segment to another emits once, for the new
    // index.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            emit currentChanged(id);
    });
}

int SegmentedControl::addSegment(const QString& text)
{
    // The index is the count before adding, so indexes run 0, 1, 2 in the order of adding and
    // match the group's ids.
    const int index = count();
    auto* segment = new Segment(text, this);
    m_group->addButton(segment, index);
    m_row->addWidget(segment);
    return index;
}

int SegmentedControl::count() const
{
    return int(m_group->buttons().size());
}

int SegmentedControl::currentIndex() const
{
    return m_group->checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    // With nothing checked, checkedId is -1, so a call with -1 returns here.
    if (index == currentIndex())
        return;
    if (index < 0 || index >= count()) {
        if (QAbstractButton* checked = m_group->checkedButton()) {
            // An exclusive group will not uncheck its checked button, so exclusivity is lifted for
            // this one call and then restored; the lambda in the constructor emits no
            // currentChanged for an uncheck.
            m_group->setExclusive(false);
            checked->setChecked(false);
            m_group->setExclusive(true);
        }
        return;
    }
    m_group->button(index)->setChecked(true);
}

QAbstractButton* SegmentedControl::segment(int index) const
{
    return m_group->button(index);
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor primary = DarkPalette::primary(palette());
    Painting::roundedRect(painter, QRectF(rect()), 6, Theme::withOpacity(primary, 0.05),
                          Theme::withOpacity(primary, 0.08));
}

} // namespace ostrevane
