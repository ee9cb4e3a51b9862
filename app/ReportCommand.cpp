#include "app/ReportCommand.h"

#include "app/logic/Production.h"
#include "app/logic/ReportJob.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/core/Shell.h"
#include "platform/core/SysUtils.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "platform/ftp/TIdFTP.h"
#include "settings/AppSettings.h"

#include <QHash>

#include <cstdio>
#include <optional>

namespace {

const char* const Usage =
    "Uso: quellar relatorio --ficha visita|individual|odontologia --ano ANO --mes MES\n"
    "                       [--equipe TEXTO] [--profissional TEXTO] [--host HOST] [--porta PORTA]\n"
    "                       [--saida ARQUIVO] [--publicar] [--abrir]\n";

const char* const Help =
    "Quellar: produção por equipe, profissional e dia, lida do banco do e-SUS AB.\n"
    "\n"
    "  quellar                   abre a janela\n"
    "  quellar relatorio ...     gera o relatório sem janela\n"
    "  quellar --help            mostra este texto\n"
    "  quellar --version         mostra a versão\n"
    "\n"
    "Opções de 'quellar relatorio':\n"
    "  --ficha KIND        visita (Visita Domiciliar), individual (Atendimento Individual)\n"
    "                      ou odontologia (Odontologia)\n"
    "  --ano ANO           ano das fichas, como na caixa \"Ano:\"\n"
    "  --mes MES           mês das fichas, como na caixa \"Mês:\" (\"3\" e \"03\" são iguais)\n"
    "  --equipe TEXTO      só equipes cujo nome contém TEXTO (em maiúsculas)\n"
    "  --profissional TEXTO  só profissionais cujo nome contém TEXTO (em maiúsculas)\n"
    "  --host HOST         servidor do banco (padrão: localhost)\n"
    "  --porta PORTA       porta do banco (padrão: 5433)\n"
    "  --saida ARQUIVO     arquivo gerado (padrão: relatorio.txt na pasta atual);\n"
    "                      \"-\" escreve o relatório na saída padrão (sem --publicar)\n"
    "  --publicar          envia o arquivo ao servidor de publicação e escreve o link\n"
    "  --abrir             abre o link no navegador (com --publicar)\n"
    "\n"
    "As senhas e os endereços vêm do arquivo de configuração (QUELLAR_CONFIG, ou\n"
    "~/.config/quellar/quellar.ini). Saída 0: sucesso; 1: falha, com a mensagem em stderr;\n"
    "2: uso incorreto.\n";

struct ReportOptions {
    int fichaIndex = -1;
    QString ano;
    QString mes;
    QString equipe;
    QString profissional;
    // Unset: the connection keeps ApplyDatabaseSettings' host and port.
    std::optional<QString> host;
    std::optional<QString> porta;
    QString saida = ReportFileName;
    bool publicar = false;
    bool abrir = false;
    bool help = false;
};

struct UsageError {
    QString reason;
};

ReportOptions ParseOptions(const QStringList& arguments)
{
    static const QHash<QString, int> kinds{{QStringLiteral("visita"), fkVisitaDomiciliar},
                                           {QStringLiteral("individual"), fkAtendimentoIndividual},
                                           {QStringLiteral("odontologia"), fkOdontologia}};
    ReportOptions options;
    bool hasAno = false;
    bool hasMes = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); name.startsWith(u"--") && eq > 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        const auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                throw UsageError{QStringLiteral("falta o valor de %1").arg(name)};
            return arguments[++i];
        };
        if (name == u"--help" || name == u"-h") {
            options.help = true;
        } else if (name == u"--ficha") {
            const QString kind = value();
            if (!kinds.contains(kind))
                throw UsageError{QStringLiteral("ficha desconhecida: %1").arg(kind)};
            options.fichaIndex = kinds.value(kind);
        } else if (name == u"--ano") {
            options.ano = value();
            hasAno = true;
        } else if (name == u"--mes") {
            options.mes = value();
            hasMes = true;
        } else if (name == u"--equipe") {
            options.equipe = value();
        } else if (name == u"--profissional") {
            options.profissional = value();
        } else if (name == u"--host") {
            options.host = value();
        } else if (name == u"--porta") {
            options.porta = value();
        } else if (name == u"--saida") {
            options.saida = value();
        } else if (name == u"--publicar" && !inlineValue) {
            options.publicar = true;
        } else if (name == u"--abrir" && !inlineValue) {
            options.abrir = true;
        } else {
            throw UsageError{QStringLiteral("opção desconhecida: %1").arg(arguments[i])};
        }
    }
    if (options.help)
        return options;
    if (options.fichaIndex < 0 || !hasAno || !hasMes)
        throw UsageError{QStringLiteral("--ficha, --ano e --mes são obrigatórios")};
    if (options.abrir && !options.publicar)
        throw UsageError{QStringLiteral("--abrir precisa de --publicar")};
    if (options.saida.isEmpty())
        throw UsageError{QStringLiteral("--saida não pode ser vazio")};
    // The upload sends a file and prints its link where the report would go.
    if (options.saida == u"-" && options.publicar)
        throw UsageError{QStringLiteral("--saida - não combina com --publicar")};
    return options;
}

void Print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The report itself; every failure is an exception, as in the window's handlers.
void Report(const ReportOptions& options)
{
    const TAppSettings settings = LoadAppSettings();

    TZConnection conexao;
    ApplyDatabaseSettings(conexao, settings);
    if (options.host)
        conexao.SetHostName(*options.host);
    if (options.porta)
        conexao.SetPort(StrToInt(*options.porta));
    TZQuery qr(QStringLiteral("qr"));
    qr.SetConnection(&conexao);

    // The name filters are upper case, as the window's boxes make them.
    RefreshProduction(qr, ProductionFilters{options.fichaIndex, options.mes, options.ano,
                                            options.equipe.toUpper(),
                                            options.profissional.toUpper()});
    const ExportedReport exported =
        options.saida == u"-" ? ExportReportToStandardOutput(qr) : ExportReport(qr, options.saida);

    if (options.publicar) {
        TIdFTP ftp;
        ApplyFtpSettings(ftp, settings);
        const PublishedReport published = PublishReport(ftp, exported, settings.ViewerAddress);
        Print(stdout, published.link + QLatin1Char('\n'));
        if (options.abrir)
            ShellExecute(published.link);
    }
}

} // namespace

int RunReportCommand(const QStringList& arguments)
{
    ReportOptions options;
    try {
        options = ParseOptions(arguments);
    } catch (const UsageError& error) {
        Print(stderr, QStringLiteral("quellar relatorio: %1\n").arg(error.reason) + QString::fromUtf8(Usage));
        return 2;
    }
    if (options.help) {
        Print(stdout, QString::fromUtf8(Help));
        return 0;
    }
    try {
        Report(options);
        return 0;
    } catch (const EExportFailed& error) {
        // The window shows this one in its plain box; nothing was published after it.
        Print(stderr, error.Message() + QLatin1Char('\n'));
        return 1;
    } catch (...) {
        ShowException(std::current_exception());
        return 1;
    }
}

bool WantsCommandLine(const QStringList& programArguments)
{
    return programArguments.size() >= 2;
}

int RunCommandLine(const QStringList& programArguments)
{
    const QString first = programArguments.value(1);
    if (first == u"relatorio")
        return RunReportCommand(programArguments.mid(2));
    if (first == u"--help" || first == u"-h") {
        Print(stdout, QString::fromUtf8(Help));
        return 0;
    }
    if (first == u"--version") {
        Print(stdout, QStringLiteral("quellar " QUELLAR_VERSION "\n"));
        return 0;
    }
    Print(stderr, QStringLiteral("quellar: argumento desconhecido: %1\n"
                                 "Uso: quellar [relatorio ... | --help | --version]\n")
                      .arg(first));
    return 2;
}
