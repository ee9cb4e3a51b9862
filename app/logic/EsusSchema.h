#pragma once

#include "app/logic/FichaKinds.h"
#include "platform/db/DatabaseError.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class TZConnection;

// Where a generation of the e-SUS database keeps the professional's name.
enum class NameSource {
    PessoaFisica,    // tb_pessoa_fisica.no_pessoa_fisica, found by the CNS
    ProfCivilSocial, // tb_prof: no_social_profissional where one is set, else no_civil_profissional
    ProfNome,        // tb_prof.no_profissional, the single name of the generation before
};

// The database lacks a table or a column that the statement reads; the message names what is
// missing, in the user's words, and nothing has been run.
class EMissingSchema : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// What one catalogue query found of the tables that the production statements may read.
class EsusSchema {
public:
    EsusSchema() = default;
    // columns: the (table, column) pairs that the database has, of the tables that ProbeStatement
    // asks for.
    explicit EsusSchema(const std::vector<std::pair<QString, QString>>& columns);

    // The catalogue query: one row per column of the tables concerned (table, column). Only the
    // catalogue is read, so a role without rights on the tables still gets an answer; the tables
    // are found through the search path, as the statements find them. Valid from PostgreSQL 9.4.
    static QString ProbeStatement();

    // The place of the professional's name, the one that the oldest generation uses first; none
    // when no place is complete.
    std::optional<NameSource> Names() const { return m_names; }

    // Throws EMissingSchema when the kind's statement cannot run here: a CDS table or column that
    // it reads is missing, or no name is in any known place. A null kind checks what every
    // statement reads, as "Conectar" does; a database may well lack one kind and serve the others.
    void CheckFor(const FichaKindInfo* kind) const;

private:
    bool Has(const QString& table, const QString& column) const;
    bool HasTable(const QString& table) const;

    QSet<QString> m_tables;
    QSet<QString> m_columns; // "table.column"
    std::optional<NameSource> m_names;
};

// The schema of the database that a connection is open on, learnt once per opening: the first
// call after the connection has (re)opened runs the catalogue query, later ones answer from
// memory. Used by the one thread that owns the connection.
class EsusSchemaMemo {
public:
    // Opens the connection when it is closed. Throws what opening and the query throw.
    const EsusSchema& Of(TZConnection& connection);

private:
    quint64 m_opening = 0;
    EsusSchema m_schema;
};
