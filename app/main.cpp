#include "app/Appearance.h"
#include "app/ReportCommand.h"
#include "app/Unit1.h"
#include "platform/core/Desktop.h"
#include "platform/core/Dialogs.h"
#include "platform/core/StandardStreams.h"
#include "platform/db/LibPq.h"
#include "platform/ui/WidgetMessageBoxes.h"
#include "settings/AppSettings.h"

#include <QApplication>

#include <cstdlib>

namespace {

void SayThereIsNoDisplay()
{
    WriteToStandardError(QStringLiteral("quellar: a janela precisa de uma tela gráfica e nenhuma está disponível; sem "
                                        "tela, use \"quellar relatorio\" (veja \"quellar --help\").\n"));
}

// Qt ends the process with abort() when no platform plugin can start, which is what happens
// without a display. While the application object is being made, a fatal message is answered with
// one line of our own and exit status 1; Qt's other lines of that moment are held back, and passed
// on once the application stands.
QStringList heldStartupMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        SayThereIsNoDisplay();
        std::_Exit(1);
    }
    heldStartupMessages << qFormatLogMessage(type, context, message);
}

int RunWindow(int argc, char* argv[])
{
    // A desktop that nobody sees gets the same answer as no display at all.
    if (!DesktopIsVisible()) {
        SayThereIsNoDisplay();
        return 1;
    }
    const QtMessageHandler previousHandler = qInstallMessageHandler(StartupMessageHandler);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousHandler);
    for (const QString& message : std::exchange(heldStartupMessages, {}))
        WriteToStandardError(message + QLatin1Char('\n'));

    RegisterWindowFonts();
    QApplication::setWindowIcon(ApplicationIcon());
    WidgetMessageBoxes boxes;
    ScopedMessageBoxes useBoxes(boxes);

    const TAppSettings settings = LoadAppSettings();
    TForm1 Form1(settings);
    Form1.show();
    return application.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // The command line is decided before any widget exists, so that the report command runs
    // where there is no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int status = 0;
    if (WantsCommandLine(arguments)) {
        QCoreApplication application(argc, argv);
        status = RunCommandLine(application.arguments());
    } else {
        status = RunWindow(argc, argv);
    }
    // The window and the application are gone; a connection attempt given up may still run.
    return ExitStatusAfterClientWork(status);
}
