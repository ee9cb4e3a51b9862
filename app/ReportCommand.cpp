#include "app/ReportCommand.h"

#include "app/logic/PeriodDefaults.h"
#include "app/logic/Production.h"
#include "app/logic/ProductionRows.h"
#include "app/logic/ReportJob.h"
#include "platform/core/Clock.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/core/Shell.h"
#include "platform/core/StandardStreams.h"
#include "platform/core/SysUtils.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"
#include "platform/publish/Publisher.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <optional>

namespace {

const char* const Usage =
    "Uso: quellar relatorio --ficha FICHAS [--ano ANO --mes MES]\n"
    "                       [--equipe TEXTO] [--profissional TEXTO] [--host HOST] [--porta PORTA]\n"
    "                       [--saida ARQUIVO] [--publicar] [--abrir]\n";

// %1 to %6: the three kinds' command names and labels (FichaKinds).
const char* const HelpTemplate =
    "Quellar: produção por equipe, profissional e dia, lida do banco do e-SUS AB.\n"
    "\n"
    "  quellar                   abre a janela\n"
    "  quellar relatorio ...     gera o relatório sem janela\n"
    "  quellar --help            mostra este texto\n"
    "  quellar --version         mostra a versão\n"
    "\n"
    "Opções de 'quellar relatorio':\n"
    "  --ficha FICHAS      %1 (%2), %3 (%4)\n"
    "                      ou %5 (%6); várias separadas por vírgulas\n"
    "                      (visita,odontologia) ou todas: cada uma tem sua consulta, seu\n"
    "                      arquivo e seu envio\n"
    "  --ano ANO           ano das fichas, como na caixa \"Ano:\"\n"
    "  --mes MES           mês das fichas, como na caixa \"Mês:\" (\"3\" e \"03\" são iguais);\n"
    "                      sem --ano e --mes, o mês anterior ao atual, como a janela\n"
    "                      propõe (em janeiro, dezembro do ano anterior)\n"
    "  --equipe TEXTO      só equipes cujo nome contém TEXTO (em maiúsculas)\n"
    "  --profissional TEXTO  só profissionais cujo nome contém TEXTO (em maiúsculas)\n"
    "  --host HOST         servidor do banco (padrão: localhost)\n"
    "  --porta PORTA       porta do banco (padrão: 5433)\n"
    "  --saida ARQUIVO     arquivo gerado (padrão: relatorio.txt na pasta atual);\n"
    "                      \"-\" escreve o relatório na saída padrão (sem --publicar);\n"
    "                      com várias fichas, relatorio-%1.txt, relatorio-%3.txt\n"
    "                      e relatorio-%5.txt na pasta de ARQUIVO\n"
    "  --publicar          envia o arquivo ao servidor de publicação e escreve o link;\n"
    "                      com várias fichas, uma linha por ficha, na ordem dada: a ficha,\n"
    "                      uma tabulação e o link\n"
    "  --abrir             abre o link no navegador (com --publicar)\n"
    "\n"
#ifdef Q_OS_WIN
    "As senhas e os endereços vêm do arquivo de configuração (QUELLAR_CONFIG, ou\n"
    "%APPDATA%\\Quellar\\quellar.ini). Cada publicação, da janela ou do comando, é registrada\n"
    "numa linha de %LOCALAPPDATA%\\Quellar\\publicacoes.tsv:\n"
#else
    "As senhas e os endereços vêm do arquivo de configuração (QUELLAR_CONFIG, ou\n"
    "~/.config/quellar/quellar.ini). Cada publicação, da janela ou do comando, é registrada\n"
    "numa linha de ~/.local/state/quellar/publicacoes.tsv (ou $XDG_STATE_HOME/quellar):\n"
#endif
    "hora, ficha, ano e mês, linhas, bytes, nome enviado e link.\n"
    "\n"
    "Saída 0: sucesso; 1: falha, com a mensagem em stderr (com várias fichas, se alguma\n"
    "falhou: stderr nomeia cada uma com sua mensagem, e as outras ficam publicadas);\n"
    "2: uso incorreto.\n";

QString HelpText()
{
    const auto kinds = FichaKinds();
    return QString::fromUtf8(HelpTemplate)
        .arg(kinds[0].commandName, kinds[0].label, kinds[1].commandName, kinds[1].label, kinds[2].commandName,
             kinds[2].label);
}

struct ReportOptions {
    QList<int> fichas; // in the order given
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

// --ficha's value: one kind, kinds separated by commas, or "todas" for every kind.
QList<int> ParseFichas(const QString& text)
{
    QList<int> fichas;
    if (text == u"todas") {
        for (const FichaKindInfo& kind : FichaKinds())
            fichas << kind.kind;
        return fichas;
    }
    for (const QString& name : text.split(QLatin1Char(','))) {
        const FichaKindInfo* kind = FindFichaKind(name);
        if (!kind)
            throw UsageError{QStringLiteral("ficha desconhecida: %1").arg(name)};
        if (fichas.contains(kind->kind))
            throw UsageError{QStringLiteral("ficha repetida: %1").arg(name)};
        fichas << kind->kind;
    }
    return fichas;
}

// A number that the window would take but that is no month, year or port is a usage error here:
// no one sees the empty month that a scheduled run would publish, and libpq reads port 0 as its
// default port. A text that is no number keeps the window's conversion error.
QString WithinRange(const QString& name, const QString& text, int lowest, int highest)
{
    int number = 0;
    try {
        number = StrToInt(text);
    } catch (const EConvertError&) {
        return text;
    }
    if (number < lowest || number > highest)
        throw UsageError{QStringLiteral("%1 fora de %2 a %3: %4").arg(name).arg(lowest).arg(highest).arg(text)};
    return text;
}

ReportOptions ParseOptions(const QStringList& arguments)
{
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
            options.fichas = ParseFichas(value());
        } else if (name == u"--ano") {
            options.ano = WithinRange(name, value(), 1900, 9999);
            hasAno = true;
        } else if (name == u"--mes") {
            options.mes = WithinRange(name, value(), 1, 12);
            hasMes = true;
        } else if (name == u"--equipe") {
            options.equipe = value();
        } else if (name == u"--profissional") {
            options.profissional = value();
        } else if (name == u"--host") {
            options.host = value();
        } else if (name == u"--porta") {
            options.porta = WithinRange(name, value(), 1, 65535);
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
    if (options.fichas.isEmpty())
        throw UsageError{QStringLiteral("--ficha é obrigatório")};
    if (hasAno != hasMes)
        throw UsageError{QStringLiteral("--ano e --mes vão juntos; sem os dois, vale o mês anterior")};
    if (!hasAno) {
        // A scheduled run on the 1st publishes the month that has just ended.
        const PeriodTexts period = DefaultPeriod(CurrentDateTime().date());
        options.ano = period.year;
        options.mes = period.month;
    }
    if (options.abrir && !options.publicar)
        throw UsageError{QStringLiteral("--abrir precisa de --publicar")};
    if (options.saida.isEmpty())
        throw UsageError{QStringLiteral("--saida não pode ser vazio")};
    // The upload sends a file and prints its link where the report would go.
    if (options.saida == u"-" && options.publicar)
        throw UsageError{QStringLiteral("--saida - não combina com --publicar")};
    if (options.saida == u"-" && options.fichas.size() > 1)
        throw UsageError{QStringLiteral("--saida - é para uma só ficha")};
    return options;
}

// The file of one kind when several are asked for: relatorio-<kind>.txt in --saida's folder.
QString FileOfKind(const QString& saida, int ficha)
{
    return QFileInfo(saida).dir().filePath(QStringLiteral("relatorio-%1.txt").arg(FichaName(ficha)));
}

// Without a window, each box is a line on standard error that starts with the prefix.
class PrefixedStandardErrorBoxes final : public MessageBoxes {
public:
    explicit PrefixedStandardErrorBoxes(QString prefix) : m_prefix(std::move(prefix)) {}
    void ShowMessage(const QString&, const QString& text) override { Write(text); }
    void ShowErrorBox(const QString&, const QString& text) override { Write(text); }

private:
    void Write(const QString& text) { WriteToStandardError(m_prefix + text + QLatin1Char('\n')); }
    QString m_prefix;
};

// A failure as the window answers it: a failed export in the plain box, anything else in the
// standard error box; here, either is a line on standard error.
void ReportFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EExportFailed& failed) {
        ShowMessage(failed.Message());
    } catch (...) {
        ShowException(std::current_exception());
    }
}

// One kind: its query, its file and, with --publicar, its upload. Returns the link when it was
// published. Every failure is an exception, as in the window's handlers; after a failed export
// nothing is uploaded.
std::optional<QString> ReportKind(TZQuery& qr, EsusSchemaMemo& schema, const TAppSettings& settings,
                                  const ReportOptions& options, int ficha, const QString& saida)
{
    // The name filters are upper case, as the window's boxes make them.
    const ProductionFilters filters{ficha, options.mes, options.ano, options.equipe.toUpper(),
                                    options.profissional.toUpper()};
    const ProductionSubject subject = RefreshProduction(qr, filters, schema);
    RefuseBrokenProduction(qr, subject.year, subject.month);
    const ExportedReport exported = saida == u"-" ? ExportReportToStandardOutput(qr) : ExportReport(qr, saida);
    if (!options.publicar)
        return std::nullopt;
    const std::unique_ptr<Publisher> publisher = MakePublisher(settings);
    const PublishedReport published = PublishReport(*publisher, exported, settings.ViewerAddress, subject);
    return published.link;
}

// The report of every kind asked for; returns the exit status. With one kind a failure is
// thrown, as before there were several. With several, each kind runs whatever became of the
// ones before it: a failed kind is a line on standard error that names it, and the exit status 1.
int Report(const ReportOptions& options)
{
    const TAppSettings settings = LoadAppSettings();

    TZConnection conexao;
    ApplyDatabaseSettings(conexao, settings);
    if (options.host)
        conexao.SetHostName(*options.host);
    if (options.porta)
        conexao.SetPort(StrToInt(*options.porta));
    // A scheduled run must end: a locked table or a server that never answers would hold it.
    conexao.SetQueryTimeout(settings.QueryTimeout * 1000);
    TZQuery qr(QStringLiteral("qr"));
    qr.SetConnection(&conexao);
    EsusSchemaMemo schema; // learnt once for every kind

    if (options.fichas.size() == 1) {
        if (const std::optional<QString> link = ReportKind(qr, schema, settings, options, options.fichas.first(), options.saida)) {
            WriteToStandardOutput(*link + QLatin1Char('\n'));
            if (options.abrir)
                ShellExecute(*link);
        }
        return 0;
    }

    bool failed = false;
    for (const int ficha : options.fichas) {
        const QString kind = FichaName(ficha);
        try {
            if (const std::optional<QString> link = ReportKind(qr, schema, settings, options, ficha, FileOfKind(options.saida, ficha))) {
                WriteToStandardOutput(kind + QLatin1Char('\t') + *link + QLatin1Char('\n'));
                if (options.abrir)
                    ShellExecute(*link);
            }
        } catch (...) {
            failed = true;
            PrefixedStandardErrorBoxes boxes(kind + QStringLiteral(": "));
            const ScopedMessageBoxes useBoxes(boxes);
            ReportFailure(std::current_exception());
        }
    }
    return failed ? 1 : 0;
}

} // namespace

int RunReportCommand(const QStringList& arguments)
{
    ReportOptions options;
    try {
        options = ParseOptions(arguments);
    } catch (const UsageError& error) {
        WriteToStandardError(QStringLiteral("quellar relatorio: %1\n").arg(error.reason) + QString::fromUtf8(Usage));
        return 2;
    }
    if (options.help) {
        WriteToStandardOutput(HelpText());
        return 0;
    }
    try {
        return Report(options);
    } catch (...) {
        ReportFailure(std::current_exception());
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
        WriteToStandardOutput(HelpText());
        return 0;
    }
    if (first == u"--version") {
        WriteToStandardOutput(QStringLiteral("quellar " QUELLAR_VERSION "\n"));
        return 0;
    }
    WriteToStandardError(QStringLiteral("quellar: argumento desconhecido: %1\n"
                                        "Uso: quellar [relatorio ... | --help | --version]\n")
                             .arg(first));
    return 2;
}
