#include "platform/DesktopServices.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace ostrevane {

namespace {
class SystemDesktopServices final : public DesktopServices {
public:
    void copyText(const QString& text) override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }
    void openFile(const QString& path) override { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
};
} // namespace

DesktopServices& DesktopServices::system()
{
    static SystemDesktopServices services;
    return services;
}

} // namespace ostrevane
