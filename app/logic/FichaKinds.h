#pragma once

#include <QString>

#include <span>

// The kind of care record counted, as the item index of the kind list.
enum TFichaKind {
    fkVisitaDomiciliar = 0,
    fkAtendimentoIndividual = 1,
    fkOdontologia = 2,
};

// Everything that tells one kind of record from another: its names for people, and the two tables
// that hold it in every generation of the e-SUS database. The production statements, the window's
// kind list, the command's --ficha and the publication log all read this table.
struct FichaKindInfo {
    TFichaKind kind;
    QString label;       // the window's list item: "Visita Domiciliar"
    QString commandName; // --ficha and the publication log: "visita"

    // The records counted, one row each, and the column that names their form.
    QString recordTable;
    QString recordAlias;
    QString recordFichaColumn;
    // The forms: their key, their day (dt_ficha) and their professional (co_cds_prof).
    QString fichaTable;
    QString fichaAlias;
    QString fichaKey;
    // How the dental statement has always been written: the form before the record in the from
    // list, and the professional's key before the form's column. Kept so that its text stays the
    // one that databases and their logs have seen.
    bool fichaListedFirst = false;
    bool professionalKeyFirst = false;
};

// Every kind, in the order of the kind list.
std::span<const FichaKindInfo> FichaKinds();

// The kind at that index of the kind list, or null.
const FichaKindInfo* FindFichaKind(int fichaIndex);
// The kind of that command name, or null.
const FichaKindInfo* FindFichaKind(const QString& commandName);

// The kind's command name; empty for an index that names no kind.
QString FichaName(int fichaIndex);
