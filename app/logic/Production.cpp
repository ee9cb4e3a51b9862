#include "app/logic/Production.h"

#include "platform/core/SysUtils.h"
#include "platform/db/SqlMarkers.h"
#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"

namespace {

// The professional's name of every CNS in tb_prof, as one jsonb object n.names: one name per CNS,
// since tb_prof has no unique CNS and a professional registered twice must not be counted twice;
// the newest row (by co_seq_prof) is the name in use.
QString NamesByCns(NameSource names)
{
    // The social name as the health record shows it, wherever one is really set.
    const QString name = names == NameSource::ProfCivilSocial
        ? QStringLiteral("case when btrim(p.no_social_profissional) <> '' then p.no_social_profissional "
                         "else p.no_civil_profissional end")
        : QStringLiteral("p.no_profissional");
    return QStringLiteral("(select jsonb_object_agg(h.nu_cns, h.name) as names from (select distinct on (p.nu_cns) "
                          "p.nu_cns, %1 as name from tb_prof p where p.nu_cns is not null "
                          "order by p.nu_cns, p.co_seq_prof desc) h) n")
        .arg(name);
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
    const QString from = kind->fichaListedFirst ? forms + QStringLiteral(", ") + records : records + QStringLiteral(", ") + forms;
    const QString joins = QStringLiteral("%1.%2 = %3.%4 and %5 and f.nu_ine = g.nu_ine")
                              .arg(record, kind->recordFichaColumn, form, kind->fichaKey, professional);
    const QString period =
        QStringLiteral("extract(month from %1.dt_ficha) = :mes and extract(year from %1.dt_ficha) = :ano").arg(form);

    if (names == NameSource::PessoaFisica) {
        const QString groups = QStringLiteral("f.no_equipe, h.no_pessoa_fisica, ") + day;
        return QStringLiteral("select %1, count(%2.*) from %3, tb_cds_prof g, tb_equipe f, tb_pessoa_fisica h where %4 "
                              "and g.nu_cns = h.nu_cns and %5 and h.no_pessoa_fisica like :profissional "
                              "and f.no_equipe like :equipe group by %1 order by %1")
            .arg(groups, record, from, joins, period);
    }
    // The records are counted per team, CNS and day (x), each count's name is looked up (y), and
    // the counts of one name added up. The server cannot estimate how many forms the month's
    // extract keeps, takes them for a handful, and goes through the teams and the professionals
    // again for every form. A name looked up by a join, or upper() in the filters, would then run
    // for every form and professional: up to twice the time of the oldest statement, whose names
    // come from an indexed CNS. So the names are one jsonb object, looked up by a binary search,
    // and both filters (upper-cased, as newer databases may keep names in mixed case) see only
    // the counts: "offset 0" keeps the server from moving them back into x.
    return QStringLiteral("select y.no_equipe, y.no_pessoa_fisica, y.date, sum(y.count)::bigint as count from "
                          "(select x.no_equipe, n.names ->> x.nu_cns as no_pessoa_fisica, x.date, x.count from "
                          "(select f.no_equipe, g.nu_cns, %1, count(%2.*) from %3, tb_cds_prof g, tb_equipe f where %4 "
                          "and %5 group by f.no_equipe, g.nu_cns, %1 offset 0) x, %6) y "
                          "where upper(y.no_pessoa_fisica) like :profissional and upper(y.no_equipe) like :equipe "
                          "group by y.no_equipe, y.no_pessoa_fisica, y.date order by y.no_equipe, y.no_pessoa_fisica, y.date")
        .arg(day, record, from, joins, period, NamesByCns(names));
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
        // Same markers in the same order: the run's values fit the statement of every generation.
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
