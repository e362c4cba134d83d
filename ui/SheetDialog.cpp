#include "ui/SheetDialog.h"

namespace ostrevane {

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent, Qt::Sheet | Qt::Dialog)
{
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
}

void SheetDialog::present()
{
    // open() is window-modal and returns at once: no nested event loop on the GUI thread.
    open();
}

void SheetDialog::reject()
{
    // QDialog turns Escape and the close button into reject().
    const bool wasVisible = isVisible();
    QDialog::reject();
    if (wasVisible)
        emit dismissed();
}

} // namespace ostrevane
