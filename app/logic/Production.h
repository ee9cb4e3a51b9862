#pragma once

#include <QString>

class TZQuery;

// The kind of care record counted, as the item index of the kind list.
enum TFichaKind {
    fkVisitaDomiciliar = 0,
    fkAtendimentoIndividual = 1,
    fkOdontologia = 2,
};

// The kind's name on the command line and in the publication log: "visita", "individual",
// "odontologia"; empty for an index that names no kind.
QString FichaName(int fichaIndex);

// The five filter values as the window's controls hold them.
struct ProductionFilters {
    int fichaIndex = fkVisitaDomiciliar;
    QString mes;
    QString ano;
    QString equipe;
    QString profissional;
};

// The statement for an item index of the kind list; an empty text when the index names no kind.
QString ProductionStatement(int fichaIndex);

// A name filter as the pattern that "like" receives: "%", the text as typed, "%".
QString NamePattern(const QString& text);

// Closes qr, replaces its statement and sets mes, ano, equipe and profissional in that order,
// leaving it ready to open. A month or year text that is no number ends it with EConvertError,
// the statement replaced and the parameters after it unset.
void PrepareProduction(TZQuery& qr, const ProductionFilters& filters);

// PrepareProduction, then opens qr. A failing step ends the run with qr closed: a month or year
// text that is no number (EConvertError, nothing sent), a connection that cannot be opened, or the
// server's refusal.
void RefreshProduction(TZQuery& qr, const ProductionFilters& filters);

// What a production query was last filled with by RefreshProduction: the kind whose statement it
// runs (-1 for none) and the month and year it was given (0 while unset).
struct ProductionSubject {
    int fichaIndex = -1;
    int year = 0;
    int month = 0;
};
ProductionSubject SubjectOf(const TZQuery& qr);
