/*
 * Learns which of the needed tables and columns the connected database has, and refuses a
 * production statement that could not run there. EsusSchemaMemo runs the catalogue query once per
 * opening of the connection and turns its rows into an EsusSchema. That object settles at
 * construction where the professional's name is kept, and later answers CheckFor from memory. The
 * probe must cover each table that the checks ask about, because a table left out of it looks just
 * like one the database lacks.
 */
#include "app/logic/EsusSchema.h"

#include "platform/db/TZConnection.h"
#include "platform/db/TZQuery.h"

namespace {

// The tables and columns that every production statement reads beside its kind's own.
const QString ProfessionalRecord = QStringLiteral("tb_cds_prof");
const QString Team = QStringLiteral("tb_equipe");
const QString Person = QStringLiteral("tb_pessoa_fisica");
const QString Professional = QStringLiteral("tb_prof");

// What the kind's statement reads (without a kind: what every statement reads), as (table,
// columns).
std::vector<std::pair<QString, QStringList>> ReadBy(const FichaKindInfo* kind)
{
    // The name tables are not listed here: any one of three places will do, so CheckFor tests
    // m_names for them instead.
    std::vector<std::pair<QString, QStringList>> read;
    if (kind) {
        read.emplace_back(kind->recordTable, QStringList{kind->recordFichaColumn});
        read.emplace_back(kind->fichaTable,
                          QStringList{kind->fichaKey, QStringLiteral("dt_ficha"), QStringLiteral("co_cds_prof")});
    }
    read.emplace_back(ProfessionalRecord,
                      QStringList{QStringLiteral("co_seq_cds_prof"), QStringLiteral("nu_cns"), QStringLiteral("nu_ine")});
    read.emplace_back(Team, QStringList{QStringLiteral("nu_ine"), QStringLiteral("no_equipe")});
    return read;
}

// "a", "a e b", "a, b e c".
QString Enumeration(const QStringList& items)
{
    // Also keeps last() below from being called on an empty list.
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" e ") + items.last();
}

} // namespace

EsusSchema::EsusSchema(const std::vector<std::pair<QString, QString>>& columns)
{
    for (const auto& [table, column] : columns) {
        m_tables.insert(table);
        m_columns.insert(table + u'.' + column);
    }
    // The first complete place wins, so a database that has both tb_pessoa_fisica and tb_prof
    // names uses the former. A place counts only with its key columns: tb_pessoa_fisica without
    // nu_cns falls through to tb_prof. When none is complete m_names stays empty, and CheckFor
    // throws.
    if (Has(Person, QStringLiteral("no_pessoa_fisica")) && Has(Person, QStringLiteral("nu_cns")))
        m_names = NameSource::PessoaFisica;
    else if (Has(Professional, QStringLiteral("no_civil_profissional"))
             && Has(Professional, QStringLiteral("no_social_profissional")) && Has(Professional, QStringLiteral("nu_cns"))
             && Has(Professional, QStringLiteral("co_seq_prof")))
        m_names = NameSource::ProfCivilSocial;
    else if (Has(Professional, QStringLiteral("no_profissional")) && Has(Professional, QStringLiteral("nu_cns"))
             && Has(Professional, QStringLiteral("co_seq_prof")))
        m_names = NameSource::ProfNome;
}

QString EsusSchema::ProbeStatement()
{
    QStringList tables;
    // Every kind is probed at once, so one learnt schema can answer CheckFor for whichever kind
    // comes later.
    for (const FichaKindInfo& kind : FichaKinds())
        tables << kind.recordTable << kind.fichaTable;
    tables << ProfessionalRecord << Team << Person << Professional;
    QStringList lookups;
    // to_regclass gives null for a table that does not exist, where a plain cast to regclass would
    // fail the whole query; the null matches no attrelid, so the table just yields no rows.
    for (const QString& table : tables)
        lookups << QStringLiteral("to_regclass('%1')").arg(table);
    // relname is the table's own name: a table found through the search path has the name asked.
    return QStringLiteral("select c.relname, a.attname from pg_catalog.pg_attribute a join pg_catalog.pg_class c "
                          "on c.oid = a.attrelid where a.attrelid = any (array[%1]::oid[]) and a.attnum > 0 "
                          "and not a.attisdropped order by 1, 2")
        .arg(lookups.join(QStringLiteral(", ")));
}

bool EsusSchema::Has(const QString& table, const QString& column) const
{
    return m_columns.contains(table + u'.' + column);
}

bool EsusSchema::HasTable(const QString& table) const
{
    return m_tables.contains(table);
}

void EsusSchema::CheckFor(const FichaKindInfo* kind) const
{
    QStringList missing;
    for (const auto& [table, columns] : ReadBy(kind)) {
        if (!HasTable(table)) {
            // A missing table is named once, without its columns.
            missing << table;
            continue;
        }
        for (const QString& column : columns)
            if (!Has(table, column))
                missing << table + u'.' + column;
    }
    if (!missing.isEmpty())
        throw EMissingSchema(QStringLiteral("Este banco não tem as tabelas do e-SUS AB que o Quellar lê: %1 %2.")
                                 .arg(missing.size() == 1 ? QStringLiteral("falta") : QStringLiteral("faltam"),
                                      Enumeration(missing)));
    if (!m_names)
        throw EMissingSchema(QStringLiteral(
            "Este banco não tem o nome dos profissionais em nenhum dos lugares que o Quellar conhece: "
            "tb_pessoa_fisica.no_pessoa_fisica, tb_prof.no_civil_profissional com no_social_profissional, "
            "ou tb_prof.no_profissional."));
}

const EsusSchema& EsusSchemaMemo::Of(TZConnection& connection)
{
    // Connecting comes first, so that the number compared below belongs to the opening now in use.
    connection.Connect();
    if (m_opening == connection.Opening())
        return m_schema;

    TZQuery probe(QStringLiteral("esquema"));
    probe.Adopt(connection.Execute(TZQueryRun{probe.Name(), EsusSchema::ProbeStatement(), {}}));
    std::vector<std::pair<QString, QString>> columns;
    columns.reserve(probe.RecordCount());
    for (int row = 0; row < probe.RecordCount(); ++row)
        columns.emplace_back(probe.Value(row, 0).toString(), probe.Value(row, 1).toString());
    m_schema = EsusSchema(columns);
    // Recorded only after the schema is stored: if the query throws, the old number stays and the
    // next call probes again.
    m_opening = connection.Opening();
    return m_schema;
}
