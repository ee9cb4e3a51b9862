#include "app/Appearance.h"
#include "app/ReportCommand.h"
#include "app/Unit1.h"
#include "platform/core/Dialogs.h"
#include "platform/ui/WidgetMessageBoxes.h"
#include "settings/AppSettings.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The command line is decided before any widget exists, so that the report command runs
    // where there is no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (WantsCommandLine(arguments)) {
        QCoreApplication application(argc, argv);
        return RunCommandLine(application.arguments());
    }

    QApplication application(argc, argv);
    RegisterWindowFonts();
    QApplication::setWindowIcon(ApplicationIcon());
    WidgetMessageBoxes boxes;
    ScopedMessageBoxes useBoxes(boxes);

    const TAppSettings settings = LoadAppSettings();
    TForm1 Form1(settings);
    Form1.show();
    return application.exec();
}
