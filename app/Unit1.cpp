#include "app/Unit1.h"

#include "ui_Unit1.h"

#include "app/logic/PeriodDefaults.h"
#include "app/logic/Production.h"
#include "app/logic/ReportJob.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/core/Shell.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/WindowActivation.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

TForm1::TForm1(const TAppSettings& settings, TFormServices services, QWidget* parent)
    : QMainWindow(parent),
      qr(QStringLiteral("qr")),
      ui(std::make_unique<Ui::TForm1>()),
      m_settings(settings),
      m_services(std::move(services))
{
    ui->setupUi(this);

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
    ApplyFtpSettings(ftp, m_settings);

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
}

TForm1::~TForm1()
{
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
    const PeriodTexts period = DefaultPeriod(m_services.today());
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
    conexao.SetConnected(false);
    conexao.SetHostName(ui->edIp->text());
    conexao.SetPort(StrToInt(ui->edPorta->text()));
    conexao.SetLibraryLocation(GetCurrentDir() + QStringLiteral("/Lib/32/libpq.so.5"));
    conexao.Connect();
    if (conexao.Connected())
        ShowMessage(QStringLiteral("Conectou!"));
    else
        ShowMessage(QStringLiteral("Infelizmente não foi possível conectar no seu banco!"));
}

void TForm1::RefreshProduction()
{
    ::RefreshProduction(qr, ProductionFilters{ui->edficha->currentIndex(), ui->edMes->Text(),
                                              ui->edAno->Text(), ui->edequipe->text(),
                                              ui->edprofissional->text()});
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

    const PublishedReport published = PublishReport(ftp, exported, m_settings.ViewerAddress);
    // The upload has succeeded; when no browser takes the link, the user is told where it went.
    if (!ShellExecute(published.link))
        ShowMessage(PublicationNotice(published, m_settings.ViewerAddress));
}
