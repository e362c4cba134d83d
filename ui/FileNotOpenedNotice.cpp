/*
 * Shows a non-blocking information box naming the file or folder that could not be opened. Its
 * path can be selected, and a button copies it through the desktop services.
 */
#include "ui/FileNotOpenedNotice.h"

#include "platform/DesktopServices.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace ostrevane {

void FileNotOpenedNotice::show(QWidget* parent, const QString& path, DesktopServices& desktop)
{
    // A path that does not exist, or is not a directory, gets the file wording.
    const bool folder = QFileInfo(path).isDir();
    auto* box = new QMessageBox(parent);
    box->setObjectName(QLatin1String(kObjectName));
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(folder ? QStringLiteral("Couldn't open the folder") : QStringLiteral("Couldn't open the file"));
    // Plain text keeps any markup-like characters in the path from being interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setText((folder ? QStringLiteral("No program on this computer opens folders. The folder is here:\n")
                         : QStringLiteral("No program on this computer opens this file. It is here:\n")) +
                 path);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy = box->addButton(QStringLiteral("Copy path"), QMessageBox::ActionRole);
    copy->setObjectName(QLatin1String(kCopyButtonName));
    box->addButton(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    // The path is captured by copy and desktop by reference, hence its lifetime rule. With the box
    // as context, the connection ends when the box is deleted.
    QObject::connect(copy, &QPushButton::clicked, box, [&desktop, path] { desktop.copyText(path); });
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace ostrevane
