#include "app/Unit1.h"

#include "ui_Unit1.h"

#include "app/logic/PeriodDefaults.h"
#include "app/logic/Production.h"
#include "app/logic/ProductionRows.h"
#include "app/logic/Publishing.h"
#include "app/logic/ReportJob.h"
#include "platform/core/Clock.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/core/Shell.h"
#include "platform/core/SysUtils.h"
#include "platform/db/LibPq.h"
#include "platform/ui/WindowActivation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QTimer>

#include <limits>
#include <optional>

namespace {

const QString NotConnected = QStringLiteral("Infelizmente não foi possível conectar no seu banco!");

// What a job of the worker hands back to the window.
struct ConnectOutcome {
    bool connected = false;
    std::exception_ptr error;
};

struct UploadOutcome {
    std::optional<PublishedReport> published;
    std::exception_ptr error;
};

struct QueryOutcome {
    std::optional<TZQueryResult> result;
    ProductionSubject subject;
    std::exception_ptr error;
};

} // namespace

TForm1::TForm1(const TAppSettings& settings, QWidget* parent)
    : QMainWindow(parent),
      qr(QStringLiteral("qr")),
      ui(std::make_unique<Ui::TForm1>()),
      m_settings(settings)
{
    ui->setupUi(this);
    // The version comes from the build, so that no release can show the one before it.
    setWindowTitle(windowTitle() + QStringLiteral("  " QUELLAR_VERSION));
    for (const FichaKindInfo& kind : FichaKinds())
        ui->edficha->addItem(kind.label);
    ui->edficha->setCurrentIndex(fkVisitaDomiciliar);

    // The single, fixed border: minimise and close, no maximise, no resizing.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ui->centralwidget->maximumSize().width(),
                 ui->centralwidget->maximumSize().height() + menuBar()->sizeHint().height());

    ui->Label1->setText(m_settings.ContactCaption);
    ui->Label1->adjustSize();
    ui->Label1->installEventFilter(this);

    ApplyDatabaseSettings(conexao, m_settings);
    qr.SetConnection(&conexao);
    ds.SetDataSet(&qr);
    ui->DBGrid1->SetDataSource(&ds);
    ftp = MakePublisher(m_settings);

    connect(ui->NotasdaVerso1, &QAction::triggered, this, Guarded([this] { NotasdaVerso1Click(); }));
    connect(ui->Conectar, &QPushButton::clicked, this, Guarded([this] { ConectarClick(); }));
    connect(ui->Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    connect(ui->Button4, &QPushButton::clicked, this, Guarded([this] { Button4Click(); }));
    connect(ui->edAno, &TComboBox::Change, this, Guarded([this] { edAnoChange(); }));
    connect(ui->edMes, &TComboBox::Change, this, Guarded([this] { edMesChange(); }));
    connect(ui->edficha, &TPickList::Change, this, Guarded([this] { edfichaChange(); }));
    connect(ui->edequipe, &TLabeledEdit::Change, this, Guarded([this] { edprofissionalChange(); }));
    connect(ui->edprofissional, &TLabeledEdit::Change, this,
            Guarded([this] { edprofissionalChange(); }));
    new WindowActivation(this);

    m_worker.SetOnIdle(Guarded([this] {
        if (const std::function<void()> next = std::exchange(m_whenIdle, {}))
            next();
    }));
}

TForm1::~TForm1()
{
    Shutdown();
    // The grid is a child widget and outlives these members; let it go of the query first.
    ui->DBGrid1->SetDataSource(nullptr);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    Guarded([this] { FormShow(); })();
    CentreOnDesktop();
    ui->Button4->setFocus(Qt::ActiveWindowFocusReason);
    // No window manager activates a window on a bare X server; without this, keys go nowhere
    // until the user clicks a control.
    activateWindow();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    Shutdown();
    QMainWindow::closeEvent(event);
}

void TForm1::Shutdown()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_newestRequest;
    m_uploadCancelled = true;
    conexao.Interrupt();
    ftp->Abandon();
    m_whenIdle = {};
    CloseProgress();
    SetQueryRunning(false);
    m_worker.Stop();
}

int TForm1::SupersedeDatabaseWork()
{
    // The number first: a job that has not begun sees it and does nothing; one that has begun
    // clears the interrupt before it looks, so the interrupt below reaches it.
    const int request = ++m_newestRequest;
    conexao.Interrupt();
    SetQueryRunning(false);
    return request;
}

void TForm1::SetQueryRunning(bool running)
{
    if (running == m_queryRunning)
        return;
    m_queryRunning = running;
    // Over the whole window, its controls included, and nothing else changes: the user may go on
    // typing.
    if (running)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::OpenProgress(const QString& label, std::function<void()> onCancel)
{
    CloseProgress();
    auto* dialog = new QProgressDialog(label, QStringLiteral("Cancelar"), 0, 0, this);
    dialog->setWindowTitle(ApplicationTitle());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    connect(dialog, &QProgressDialog::canceled, this, Guarded(std::move(onCancel)));
    m_progress = dialog;
    // Not exec(): the window's event loop goes on, and the job ends when the worker answers.
    dialog->open();
}

void TForm1::CloseProgress()
{
    if (!m_progress)
        return;
    QProgressDialog* dialog = m_progress;
    m_progress = nullptr;
    // Closing a progress dialog counts as its cancel; this one was not cancelled.
    dialog->disconnect(this);
    dialog->hide();
    dialog->deleteLater();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Label1 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Guarded([this] { Label1Click(); })();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::CentreOnDesktop()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(desktop.center());
    frame.moveLeft(std::max(desktop.left(), std::min(frame.left(), desktop.right() - frame.width() + 1)));
    frame.moveTop(std::max(desktop.top(), std::min(frame.top(), desktop.bottom() - frame.height() + 1)));
    move(frame.topLeft());
}

void TForm1::FormShow()
{
    const PeriodTexts period = DefaultPeriod(CurrentDateTime().date());
    ui->edAno->SetText(period.year);
    ui->edMes->SetText(period.month);
}

void TForm1::Label1Click()
{
    ShellExecute(m_settings.ContactAddress);
}

void TForm1::NotasdaVerso1Click()
{
    ShellExecute(m_settings.ReleaseNotesAddress);
}

void TForm1::ConectarClick()
{
    // The connection closes on the worker; the grid empties at once.
    qr.Close();
    const int request = SupersedeDatabaseWork();
    const QString host = ui->edIp->text();
    int port = 0;
    try {
        port = StrToInt(ui->edPorta->text());
    } catch (...) {
        // The connection is closed all the same, and the new host stays for the next opening.
        m_worker.Post([this, host] {
            conexao.SetConnected(false);
            conexao.SetHostName(host);
        });
        throw;
    }
    const QString location = GetCurrentDir() + QStringLiteral("/Lib/32/") + LibPq::BareName();

    auto outcome = std::make_shared<ConnectOutcome>();
    m_worker.Post(
        [this, request, host, port, location, outcome] {
            conexao.ClearInterrupt();
            conexao.SetConnected(false);
            conexao.SetHostName(host);
            conexao.SetPort(port);
            conexao.SetLibraryLocation(location);
            if (!IsNewest(request))
                return;
            try {
                conexao.Connect();
                // A database that no statement can read is told now, not at the first "Filtrar".
                m_schema.Of(conexao).CheckFor(nullptr);
                outcome->connected = conexao.Connected();
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        Guarded([this, request, outcome] {
            if (!IsNewest(request))
                return;
            CloseProgress();
            if (outcome->error)
                std::rethrow_exception(outcome->error);
            ShowMessage(outcome->connected ? QStringLiteral("Conectou!") : NotConnected);
        }));
    // Cancelling abandons the attempt: Connect has returned with the connection closed.
    OpenProgress(QStringLiteral("Conectando…"), [this] {
        SupersedeDatabaseWork();
        CloseProgress();
        ShowMessage(NotConnected);
    });
}

void TForm1::RefreshProduction()
{
    const int request = SupersedeDatabaseWork();
    const ProductionFilters filters{ui->edficha->currentIndex(), ui->edMes->Text(), ui->edAno->Text(),
                                    ui->edequipe->text(), ui->edprofissional->text()};
    auto outcome = std::make_shared<QueryOutcome>();
    outcome->subject = PrepareProduction(qr, filters);
    const TZQueryRun run = qr.Run();

    SetQueryRunning(true);
    m_worker.Post(
        [this, request, run, outcome] {
            conexao.ClearInterrupt();
            if (!IsNewest(request))
                return;
            try {
                outcome->result = ExecuteProduction(conexao, m_schema, outcome->subject.fichaIndex, run);
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        Guarded([this, request, outcome] {
            if (!IsNewest(request))
                return;
            SetQueryRunning(false);
            if (outcome->error)
                std::rethrow_exception(outcome->error);
            qr.Adopt(std::move(*outcome->result));
            RefuseBrokenProduction(qr, outcome->subject.year, outcome->subject.month);
            m_loaded = outcome->subject;
        }));
}

void TForm1::Button2Click()
{
    RefreshProduction();
}

void TForm1::edAnoChange()
{
    RefreshProduction();
}

void TForm1::edMesChange()
{
    RefreshProduction();
}

void TForm1::edfichaChange()
{
    RefreshProduction();
}

void TForm1::edprofissionalChange()
{
    RefreshProduction();
}

void TForm1::Button4Click()
{
    if (!Busy()) {
        ExportAndPublish();
        return;
    }
    // Exactly the newest query's rows are published: the export waits until it has ended.
    m_whenIdle = [this] {
        CloseProgress();
        ExportAndPublish();
    };
    OpenProgress(QStringLiteral("Aguardando a consulta…"), [this] {
        m_whenIdle = {};
        SupersedeDatabaseWork();
        CloseProgress();
    });
}

void TForm1::ExportAndPublish()
{
    // A closed query fails in the export step before any file is touched, and goes on to the
    // standard error box.
    ExportedReport exported;
    try {
        exported = ExportReport(qr, ReportFileName);
    } catch (const EExportFailed& error) {
        ShowMessage(error.Message());
        return;
    }
    ShowMessage(QStringLiteral(
        "Dados recuperados com sucesso! Clique ok e aguarde ser montado o relatório!"));

    // The upload runs on the worker; its hook reports the bytes sent and asks whether to go on.
    m_uploadCancelled = false;
    m_uploadSent = 0;
    auto outcome = std::make_shared<UploadOutcome>();
    const ProductionSubject subject = m_loaded;
    m_worker.Post(
        [this, exported, subject, outcome] {
            // As with the database: a cancel that came first is seen here, one that comes later
            // reaches the client's waits.
            ftp->ClearInterrupt();
            if (m_uploadCancelled)
                return;
            try {
                outcome->published = PublishReport(
                    *ftp, exported, m_settings.ViewerAddress, subject, [this](qint64 sent, qint64) {
                        m_uploadSent = sent;
                        return !m_uploadCancelled.load();
                    });
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        Guarded([this, outcome] {
            if (m_uploadCancelled) { // the user has been told
                // The upload had ended before the cancel could reach it: what was published
                // is taken back, without a word.
                if (outcome->published)
                    m_worker.Post([this, name = outcome->published->name] {
                        ftp->ClearInterrupt();
                        try {
                            WithdrawReport(*ftp, name);
                        } catch (...) {
                            // The user was told of the cancel, and hears nothing more of it.
                        }
                    });
                return;
            }
            CloseProgress();
            if (outcome->error)
                std::rethrow_exception(outcome->error);
            // The upload has succeeded; when no browser takes the link, the user is told where it
            // went.
            if (!ShellExecute(outcome->published->link))
                ShowMessage(PublicationNotice(*outcome->published, m_settings.ViewerAddress));
        }));
    // Cancelling ends the transfer on the worker at once, also in the middle of a wait for the
    // server, and deletes what the server holds of it.
    OpenProgress(QStringLiteral("Enviando relatório…"), [this] {
        m_uploadCancelled = true;
        ftp->Interrupt();
        CloseProgress();
        ShowMessage(QStringLiteral("A publicação do relatório foi cancelada."));
    });
    ShowUploadProgress(exported.bytes);
}

void TForm1::ShowUploadProgress(qint64 size)
{
    // A bar of our own: QProgressDialog::setValue runs a nested event loop in a modal dialog.
    auto* bar = new QProgressBar;
    const int maximum = int(std::min<qint64>(size, std::numeric_limits<int>::max()));
    bar->setRange(0, maximum);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%1 de %2 bytes").arg(0).arg(size));
    m_progress->setBar(bar);
    auto* timer = new QTimer(bar);
    connect(timer, &QTimer::timeout, bar, [this, bar, size, maximum] {
        const qint64 sent = m_uploadSent.load();
        bar->setValue(int(std::min<qint64>(sent, maximum)));
        bar->setFormat(QStringLiteral("%1 de %2 bytes").arg(sent).arg(size));
    });
    timer->start(100);
}
