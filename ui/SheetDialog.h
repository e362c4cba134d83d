#pragma once

#include <QDialog>

namespace ostrevane {

// A window-modal sheet over its parent window (Qt has no sheet). Escape, the window's close
// button and reject() all count as dismissing: dismissed() fires once for each, and the owner
// decides what dismissing means. accept() finishes without dismissing.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent = nullptr);

    // Shows the sheet over its parent without blocking the event loop.
    void present();

signals:
    void dismissed();

public slots:
    void reject() override;
};

} // namespace ostrevane
