/*
 * Supplies the window's look through two independent helpers, one for fonts and one for the icon.
 */
#include "app/Appearance.h"

#include <QFile>
#include <QFontDatabase>
#include <QIcon>

void RegisterWindowFonts()
{
    // QFontDatabase needs the QGuiApplication to exist already.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        return;
    for (const char* path : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        // An absent file is skipped silently.
        if (QFile::exists(QString::fromLatin1(path)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    }
}

QIcon ApplicationIcon()
{
    QIcon icon;
    // Size 16 loads :/icons/quellar-16.png.
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/quellar-%1.png").arg(size), QSize(size, size));
    return icon;
}
