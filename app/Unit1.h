#pragma once

#include "app/logic/EsusSchema.h"
#include "app/logic/Production.h"
#include "platform/core/WorkerThread.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "platform/publish/Publisher.h"
#include "platform/ui/TDBGrid.h"
#include "settings/AppSettings.h"

#include <QDate>
#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>

#include <atomic>
#include <functional>
#include <memory>

namespace Ui {
class TForm1;
}

// The main window: its controls come from Unit1.ui; each handler reads controls, calls one
// operation and shows its outcome. Every handler is wired through Guarded, so an exception that
// leaves it is shown in the standard error box and the window goes on.
//
// The slow step of a handler (connecting, opening the query, the upload) runs on the worker
// thread, which owns conexao and ftp while it works; the handler returns at once and its last
// steps run when the worker is done. Database requests are numbered: a newer one cancels the one
// that runs, and only the newest one's outcome reaches the grid or a box.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // The clock, the message boxes, the browser and the identifier source are the process's
    // seams (platform/core/Clock.h, platform/core, app/logic/Publishing.h), which tests replace.
    explicit TForm1(const TAppSettings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's components, owned for its whole lifetime. ftp is the publisher the settings
    // chose (MakePublisher): FTP, FTPS or SFTP.
    TZConnection conexao;
    TZQuery qr;
    TDataSource ds;
    std::unique_ptr<Publisher> ftp;

    // Handlers, named after their control and event.
    void FormShow();             // the window's first showing: the proposed month and year
    void Label1Click();          // Label1, the contact link at the foot
    void NotasdaVerso1Click();   // NotasdaVerso1, the menu item "Notas da Versão"
    void ConectarClick();        // Conectar, "Conectar"
    void Button2Click();         // Button2, "Filtrar"
    void edAnoChange();          // edAno, the "Ano:" box
    void edMesChange();          // edMes, the "Mês:" box
    void edfichaChange();        // edficha, the record kind: no grid keeps the previous kind's rows for "Gerar Link"
    void edprofissionalChange(); // edprofissional and edequipe: both name filters run the same query
    void Button4Click();         // Button4, "Gerar Link": ExportReport, then PublishReport

    // Closes the production query and fills it from the filter controls, then opens it on the
    // worker, superseding the query that runs.
    void RefreshProduction();

    // True while the worker has work of the window's (tests wait for it to fall).
    bool Busy() const { return m_worker.Pending() > 0; }
    // The dialog shown while the window waits for the worker, if any.
    QProgressDialog* Progress() const { return m_progress; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CentreOnDesktop();
    // Makes the next database request the newest one and interrupts what the worker does on the
    // connection; returns the new request's number.
    int SupersedeDatabaseWork();
    bool IsNewest(int request) const { return request == m_newestRequest.load(); }
    void SetQueryRunning(bool running);
    void OpenProgress(const QString& label, std::function<void()> onCancel);
    void CloseProgress();
    void ExportAndPublish();
    void ShowUploadProgress(qint64 size);
    // Cancels all work, waits for the worker to end and forgets what it would have answered.
    void Shutdown();

    std::unique_ptr<Ui::TForm1> ui;
    TAppSettings m_settings;
    bool m_shownOnce = false;

    std::atomic<int> m_newestRequest{0}; // read by the worker before it starts a query
    EsusSchemaMemo m_schema;             // conexao's database, on the worker with conexao
    ProductionSubject m_loaded;          // what the rows in qr were asked for
    bool m_queryRunning = false;
    std::function<void()> m_whenIdle; // the rest of "Gerar Link", waiting for the query
    QPointer<QProgressDialog> m_progress;
    bool m_closed = false;
    // The upload's state, shared with the worker's progress hook.
    std::atomic<bool> m_uploadCancelled{false};
    std::atomic<qint64> m_uploadSent{0};
    // Last: it goes first, before the components its jobs use.
    WorkerThread m_worker;
};
