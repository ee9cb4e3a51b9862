#include "app/logic/Production.h"

#include "platform/core/SysUtils.h"
#include "platform/db/SqlMarkers.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"

namespace {

// Where the professional's name comes from, under the alias h with its column no_pessoa_fisica,
// so that the result keeps its column names on every generation.
QString PersonSource(NameSource names)
{
    // One name per CNS: tb_prof has no unique CNS, and a professional registered twice must not
    // be counted twice.
    const auto newestByCns = [](const QString& name) {
        return QStringLiteral("(select distinct on (p.nu_cns) p.nu_cns, %1 as no_pessoa_fisica from tb_prof p "
                              "order by p.nu_cns, p.co_seq_prof desc) h")
            .arg(name);
    };
    switch (names) {
    case NameSource::PessoaFisica:
        break;
    case NameSource::ProfCivilSocial:
        // The social name as the health record shows it, wherever one is really set.
        return newestByCns(QStringLiteral("case when btrim(p.no_social_profissional) <> '' then "
                                          "p.no_social_profissional else p.no_civil_profissional end"));
    case NameSource::ProfNome:
        return newestByCns(QStringLiteral("p.no_profissional"));
    }
    return QStringLiteral("tb_pessoa_fisica h");
}

// The name filters. Newer databases may keep names in mixed case, while the boxes hold upper case.
QString NameMatch(NameSource names)
{
    if (names == NameSource::PessoaFisica)
        return QStringLiteral("h.no_pessoa_fisica like :profissional and f.no_equipe like :equipe");
    return QStringLiteral("upper(h.no_pessoa_fisica) like :profissional and upper(f.no_equipe) like :equipe");
}

} // namespace

QString ProductionStatement(int fichaIndex, NameSource names)
{
    const FichaKindInfo* kind = FindFichaKind(fichaIndex);
    if (!kind)
        return {};
    const QString& record = kind->recordAlias;
    const QString& form = kind->fichaAlias;
    const QString records = kind->recordTable + u' ' + record;
    const QString forms = kind->fichaTable + u' ' + form;
    const QString professional = kind->professionalKeyFirst
        ? QStringLiteral("g.co_seq_cds_prof = %1.co_cds_prof").arg(form)
        : QStringLiteral("%1.co_cds_prof = g.co_seq_cds_prof").arg(form);
    const QString day = QStringLiteral("date(%1.dt_ficha)").arg(form);
    const QString groups = QStringLiteral("f.no_equipe, h.no_pessoa_fisica, ") + day;

    return QStringLiteral("select %1, count(%2.*) from %3, tb_cds_prof g, tb_equipe f, %4 where %2.%5 = %6.%7 and %8 "
                          "and f.nu_ine = g.nu_ine and g.nu_cns = h.nu_cns and extract(month from %6.dt_ficha) = :mes "
                          "and extract(year from %6.dt_ficha) = :ano and %9 group by %1 order by %1")
        .arg(groups, record, kind->fichaListedFirst ? forms + QStringLiteral(", ") + records : records + QStringLiteral(", ") + forms,
             PersonSource(names), kind->recordFichaColumn, form, kind->fichaKey, professional, NameMatch(names));
}

QString NamePattern(const QString& text)
{
    return QLatin1Char('%') + text + QLatin1Char('%');
}

ProductionSubject PrepareProduction(TZQuery& qr, const ProductionFilters& filters)
{
    qr.Close();
    qr.SQL().Clear();
    const QString statement = ProductionStatement(filters.fichaIndex);
    if (!statement.isEmpty())
        qr.SQL().Add(statement);
    ProductionSubject subject{FindFichaKind(filters.fichaIndex) ? filters.fichaIndex : -1};
    // Each parameter is found, then its text converted, right before it is set: a bad year leaves
    // mes set, and a statement without markers fails on the first of them whatever the texts.
    TParam& mes = qr.ParamByName(QStringLiteral("mes"));
    mes.SetAsInteger(subject.month = StrToInt(filters.mes));
    TParam& ano = qr.ParamByName(QStringLiteral("ano"));
    ano.SetAsInteger(subject.year = StrToInt(filters.ano));
    qr.ParamByName(QStringLiteral("equipe")).SetAsString(NamePattern(filters.equipe));
    qr.ParamByName(QStringLiteral("profissional")).SetAsString(NamePattern(filters.profissional));
    return subject;
}

TZQueryResult ExecuteProduction(TZConnection& conexao, EsusSchemaMemo& schema, int fichaIndex, TZQueryRun run)
{
    const EsusSchema& learnt = schema.Of(conexao);
    const FichaKindInfo* kind = FindFichaKind(fichaIndex);
    if (kind) {
        learnt.CheckFor(kind);
        // Same markers in the same order: the run's parameters fit the statement of every
        // generation.
        if (learnt.Names() != NameSource::PessoaFisica)
            run.sql = TranslateMarkers(ProductionStatement(fichaIndex, *learnt.Names())).sql;
    }
    return conexao.Execute(run);
}

ProductionSubject RefreshProduction(TZQuery& qr, const ProductionFilters& filters, EsusSchemaMemo& schema)
{
    const ProductionSubject subject = PrepareProduction(qr, filters);
    TZQueryRun run = qr.Run();
    qr.Adopt(ExecuteProduction(*qr.Connection(), schema, filters.fichaIndex, std::move(run)));
    return subject;
}
