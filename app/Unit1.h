#pragma once

#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "platform/ftp/TIdFTP.h"
#include "platform/ui/TDBGrid.h"
#include "settings/AppSettings.h"

#include <QDate>
#include <QMainWindow>

#include <functional>
#include <memory>

namespace Ui {
class TForm1;
}

// What the window takes from its surroundings; tests replace the clock. Message boxes, the
// browser and the identifier source have their own seams (platform/core, app/logic/Publishing.h).
struct TFormServices {
    std::function<QDate()> today = [] { return QDate::currentDate(); };
};

// The main window: its controls come from Unit1.ui; each handler reads controls, calls one
// operation and shows its outcome. Every handler is wired through Guarded, so an exception that
// leaves it is shown in the standard error box and the window goes on.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(const TAppSettings& settings, TFormServices services = {},
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's components, owned for its whole lifetime.
    TZConnection conexao;
    TZQuery qr;
    TDataSource ds;
    TIdFTP ftp;

    // Handlers, named after their control and event.
    void FormShow();             // the window's first showing: the proposed month and year
    void Label1Click();          // Label1, the contact link at the foot
    void NotasdaVerso1Click();   // NotasdaVerso1, the menu item "Notas da Versão"
    void ConectarClick();        // Conectar, "Conectar"
    void Button2Click();         // Button2, "Filtrar"
    void edAnoChange();          // edAno, the "Ano:" box
    void edMesChange();          // edMes, the "Mês:" box
    // edficha, the record kind: the grid must not go on showing the previous kind's rows, which
    // "Gerar Link" would publish.
    void edfichaChange();
    void edprofissionalChange(); // edprofissional and edequipe: both name filters run the same query
    void Button4Click();         // Button4, "Gerar Link": ExportReport, then PublishReport

    // Closes the production query, fills it from the filter controls and opens it again.
    void RefreshProduction();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CentreOnDesktop();

    std::unique_ptr<Ui::TForm1> ui;
    TAppSettings m_settings;
    TFormServices m_services;
    bool m_shownOnce = false;
};
