#pragma once

#include "app/Unit1.h"
#include "platform/ftp/TIdFTP.h"
#include "settings/AppSettings.h"
#include "tests/support/RecordingBoxes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class PgTestServer;
class PyFtpServer;

// Settings that reach both test servers, with a viewer address of no real host.
TAppSettings SettingsFor(const PgTestServer& db, const PyFtpServer& ftp);

// The FTP client behind the window's publisher, which settings for FTP make (MakePublisher).
TIdFTP& FtpClientOf(TForm1& window);

// The main window as the user meets it, for the tests that drive it end to end: shown, in a working
// folder of its own that holds Lib/32/libpq.so.5 (where "Conectar" looks for the client library)
// and, when given, a previous report; message boxes and the browser recorded (a browser made with
// browserStarts false reports that it could not be started); the clock on
// 10 April 2018, so that the window proposes March 2018. The process's working directory is that
// folder for the object's lifetime.
class WindowUnderTest {
public:
    explicit WindowUnderTest(const TAppSettings& settings, const QByteArray& previousReport = {},
                             bool browserStarts = true);
    ~WindowUnderTest();
    WindowUnderTest(const WindowUnderTest&) = delete;
    WindowUnderTest& operator=(const WindowUnderTest&) = delete;

    TForm1& Window() { return *m_window; }
    RecordingBoxes& Boxes() { return m_boxes; }
    RecordingBrowser& Browser() { return m_browser; }
    QString Dir() const { return m_dir.path(); }
    QString Report() const { return m_dir.filePath(QStringLiteral("relatorio.txt")); }

    template <typename T = QWidget>
    T* Control(const char* name) const
    {
        return m_window->findChild<T*>(QString::fromLatin1(name));
    }

    // The user's steps. Conectar types the host and port texts first; Period picks the kind and
    // sets the month and year texts; Filters types the two name boxes (each change reruns the
    // query). Every step but Period then waits until the window's worker is idle, as a user waits
    // for the busy cursor to go.
    void Conectar(const QString& host, const QString& portText);
    void Period(int kind, const QString& month, const QString& year);
    void Filters(const QString& team, const QString& professional);
    void Filtrar();
    void GerarLink();

    // Destroys the window, as quitting does; the boxes and the browser stay to be read.
    void CloseWindow() { m_window.reset(); }

    // The grid's rows, their cells joined by '|'.
    QStringList GridRows() const;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    RecordingBoxes m_boxes;
    RecordingBrowser m_browser;
    std::unique_ptr<TForm1> m_window;
};
