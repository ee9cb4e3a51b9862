/*
 * Holds the fixed table of record kinds and the lookups into it, by list index or by command name.
 * Both lookups scan the same static array and give null when nothing matches.
 */
#include "app/logic/FichaKinds.h"

#include <algorithm>
#include <array>

// The array is static and const, so the span, and the pointers that the lookups return into it,
// stay valid after the call.
std::span<const FichaKindInfo> FichaKinds()
{
    // clang-format off
    static const std::array<FichaKindInfo, 3> kinds{{
        {fkVisitaDomiciliar, QStringLiteral("Visita Domiciliar"), QStringLiteral("visita"),
         QStringLiteral("tb_cds_visita_domiciliar"), QStringLiteral("k"), QStringLiteral("co_cds_ficha_visita_domiciliar"),
         QStringLiteral("tb_cds_ficha_visita_domiciliar"), QStringLiteral("j"), QStringLiteral("co_seq_cds_ficha_visita_dom"),
         false, false},
        {fkAtendimentoIndividual, QStringLiteral("Atendimento Individual"), QStringLiteral("individual"),
         QStringLiteral("tb_cds_atend_individual"), QStringLiteral("b"), QStringLiteral("co_cds_ficha_atend_individual"),
         QStringLiteral("tb_cds_ficha_atend_individual"), QStringLiteral("d"), QStringLiteral("co_seq_cds_ficha_atend_indivdl"),
         false, false},
        {fkOdontologia, QStringLiteral("Odontologia"), QStringLiteral("odontologia"),
         QStringLiteral("tb_cds_atend_odonto"), QStringLiteral("o"), QStringLiteral("co_cds_ficha_atend_odonto"),
         QStringLiteral("tb_cds_ficha_atend_odonto"), QStringLiteral("n"), QStringLiteral("co_seq_cds_ficha_atend_odonto"),
         true, true},
    }};
    // clang-format on
    return kinds;
}

// Matches the kind's enum value, not its position in the array, so any int may be passed: -1 or 3
// gives null.
const FichaKindInfo* FindFichaKind(int fichaIndex)
{
    const auto kinds = FichaKinds();
    const auto found = std::ranges::find(kinds, fichaIndex, [](const FichaKindInfo& kind) { return int(kind.kind); });
    return found == kinds.end() ? nullptr : &*found;
}

// The comparison is exact and case-sensitive: "visita" is found, "Visita" is not.
const FichaKindInfo* FindFichaKind(const QString& commandName)
{
    const auto kinds = FichaKinds();
    const auto found = std::ranges::find(kinds, commandName, &FichaKindInfo::commandName);
    return found == kinds.end() ? nullptr : &*found;
}

// For example, 2 gives "odontologia" and 3 an empty string.
QString FichaName(int fichaIndex)
{
    const FichaKindInfo* kind = FindFichaKind(fichaIndex);
    return kind ? kind->commandName : QString();
}
