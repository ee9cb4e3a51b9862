#include "app/logic/Production.h"

#include "platform/core/SysUtils.h"
#include "platform/db/TZQuery.h"

QString ProductionStatement(int fichaIndex)
{
    if (fichaIndex == fkVisitaDomiciliar)
        return QStringLiteral(
            "select f.no_equipe, h.no_pessoa_fisica, date(j.dt_ficha), count(k.*) from tb_cds_visita_domiciliar k, tb_cds_ficha_visita_domiciliar j, tb_cds_prof g, tb_equipe f, tb_pessoa_fisica h where k.co_cds_ficha_visita_domiciliar = j.co_seq_cds_ficha_visita_dom and j.co_cds_prof = g.co_seq_cds_prof and f.nu_ine = g.nu_ine and g.nu_cns = h.nu_cns and extract(month from j.dt_ficha) = :mes and extract(year from j.dt_ficha) = :ano and h.no_pessoa_fisica like :profissional and f.no_equipe like :equipe group by f.no_equipe, h.no_pessoa_fisica, date(j.dt_ficha) order by f.no_equipe, h.no_pessoa_fisica, date(j.dt_ficha)");
    if (fichaIndex == fkAtendimentoIndividual)
        return QStringLiteral(
            "select f.no_equipe, h.no_pessoa_fisica, date(d.dt_ficha), count(b.*) from tb_cds_atend_individual b, tb_cds_ficha_atend_individual d, tb_cds_prof g, tb_equipe f, tb_pessoa_fisica h where b.co_cds_ficha_atend_individual = d.co_seq_cds_ficha_atend_indivdl and d.co_cds_prof = g.co_seq_cds_prof and f.nu_ine = g.nu_ine and g.nu_cns = h.nu_cns and extract(month from d.dt_ficha) = :mes and extract(year from d.dt_ficha) = :ano and h.no_pessoa_fisica like :profissional and f.no_equipe like :equipe group by f.no_equipe, h.no_pessoa_fisica, date(d.dt_ficha) order by f.no_equipe, h.no_pessoa_fisica, date(d.dt_ficha)");
    if (fichaIndex == fkOdontologia)
        return QStringLiteral(
            "select f.no_equipe, h.no_pessoa_fisica, date(n.dt_ficha), count(o.*) from tb_cds_ficha_atend_odonto n, tb_cds_atend_odonto o, tb_cds_prof g, tb_equipe f, tb_pessoa_fisica h where o.co_cds_ficha_atend_odonto = n.co_seq_cds_ficha_atend_odonto and g.co_seq_cds_prof = n.co_cds_prof and f.nu_ine = g.nu_ine and g.nu_cns = h.nu_cns and extract(month from n.dt_ficha) = :mes and extract(year from n.dt_ficha) = :ano and h.no_pessoa_fisica like :profissional and f.no_equipe like :equipe group by f.no_equipe, h.no_pessoa_fisica, date(n.dt_ficha) order by f.no_equipe, h.no_pessoa_fisica, date(n.dt_ficha)");
    return {};
}

QString FichaName(int fichaIndex)
{
    switch (fichaIndex) {
    case fkVisitaDomiciliar:
        return QStringLiteral("visita");
    case fkAtendimentoIndividual:
        return QStringLiteral("individual");
    case fkOdontologia:
        return QStringLiteral("odontologia");
    default:
        return {};
    }
}

QString NamePattern(const QString& text)
{
    return QLatin1Char('%') + text + QLatin1Char('%');
}

void PrepareProduction(TZQuery& qr, const ProductionFilters& filters)
{
    qr.Close();
    qr.SQL().Clear();
    const QString statement = ProductionStatement(filters.fichaIndex);
    if (!statement.isEmpty())
        qr.SQL().Add(statement);
    // Each text is converted right before its parameter is set: a bad year leaves mes set.
    qr.ParamByName(QStringLiteral("mes")).SetAsInteger(StrToInt(filters.mes));
    qr.ParamByName(QStringLiteral("ano")).SetAsInteger(StrToInt(filters.ano));
    qr.ParamByName(QStringLiteral("equipe")).SetAsString(NamePattern(filters.equipe));
    qr.ParamByName(QStringLiteral("profissional")).SetAsString(NamePattern(filters.profissional));
}

void RefreshProduction(TZQuery& qr, const ProductionFilters& filters)
{
    PrepareProduction(qr, filters);
    qr.Open();
}

ProductionSubject SubjectOf(const TZQuery& qr)
{
    ProductionSubject subject;
    const QString statement = qr.SQL().Text();
    for (int kind : {fkVisitaDomiciliar, fkAtendimentoIndividual, fkOdontologia}) {
        if (statement == ProductionStatement(kind))
            subject.fichaIndex = kind;
    }
    for (const TParam& param : qr.Params()) {
        if (param.Name() == u"ano")
            subject.year = param.Value().toInt();
        else if (param.Name() == u"mes")
            subject.month = param.Value().toInt();
    }
    return subject;
}
