#pragma once

#include "app/logic/EsusSchema.h"
#include "app/logic/FichaKinds.h"

#include <QString>

class TZConnection;
class TZQuery;
struct TZQueryResult;
struct TZQueryRun;

// The five filter values as the window's controls hold them.
struct ProductionFilters {
    int fichaIndex = fkVisitaDomiciliar;
    QString mes;
    QString ano;
    QString equipe;
    QString profissional;
};

// What a production query was filled with: the kind whose statement it runs (-1 for none) and
// the month and year it was given. It travels with the rows to the publication log.
struct ProductionSubject {
    int fichaIndex = -1;
    int year = 0;
    int month = 0;
};

// The statement for an item index of the kind list, as the database of that generation needs it;
// an empty text when the index names no kind. Every generation's statement gives the same rows,
// in the same four columns (no_equipe, no_pessoa_fisica, date, count, with these types), and has
// the markers :mes, :ano, :profissional and :equipe in that order. On the newer ones the name
// comes from tb_prof, one row per CNS (the newest, by co_seq_prof), and both names are compared
// upper-cased.
QString ProductionStatement(int fichaIndex, NameSource names = NameSource::PessoaFisica);

// A name filter as the pattern that "like" receives: "%", the text as typed, "%".
QString NamePattern(const QString& text);

// Closes qr, replaces its statement and sets mes, ano, equipe and profissional in that order,
// leaving it ready to open. A month or year text that is no number ends it with EConvertError,
// the statement replaced and the parameters after it unset. Returns what qr now asks for.
ProductionSubject PrepareProduction(TZQuery& qr, const ProductionFilters& filters);

// On the thread that owns the connection: opens it when closed, learns its schema once per
// opening (schema), checks that the kind can be read there (EMissingSchema otherwise, nothing
// run) and runs run's parameters with the kind's statement for that schema. run is a prepared
// production query's (TZQuery::Run). Throws as TZConnection::Execute does.
TZQueryResult ExecuteProduction(TZConnection& conexao, EsusSchemaMemo& schema, int fichaIndex,
                                TZQueryRun run);

// PrepareProduction, then opens qr through ExecuteProduction. A failing step ends the run with qr
// closed: a month or year text that is no number (EConvertError, nothing sent), a connection that
// cannot be opened, a database without what the kind reads, or the server's refusal.
ProductionSubject RefreshProduction(TZQuery& qr, const ProductionFilters& filters, EsusSchemaMemo& schema);
