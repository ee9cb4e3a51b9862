#pragma once

#include <QString>
#include <QStringList>

// A statement whose ":name" markers have become the server's positional parameters.
struct TranslatedStatement {
    QString sql;       // the text with $1...$n in place of the markers
    QStringList names; // the parameter of $1, $2, ... in order of first appearance
};

// Replaces every ":name" marker by "$n", numbering the names in order of first appearance; a name
// used again (in any letter case) keeps its number. A colon inside a quoted literal, a quoted
// identifier, a comment or a dollar-quoted body, and the colons of a "::" cast, are left as they
// are.
TranslatedStatement TranslateMarkers(const QString& sql);
