#pragma once

#include "platform/core/ScopedReplacement.h"
#include "platform/fs/FileSystem.h"
#include "platform/publish/Publisher.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

// A 128-bit identifier in the field layout of the platform's GUID.
struct TGUID {
    quint32 D1 = 0;
    quint16 D2 = 0;
    quint16 D3 = 0;
    std::array<quint8, 8> D4{};
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters, upper-case hexadecimal, every field
// filled with leading zeros to its width.
QString GUIDToString(const TGUID& guid);

// The upload name of an identifier: GUIDToString without its braces, 36 characters.
QString UploadNameOf(const TGUID& guid);

// A new random identifier, or nothing when none can be made.
using GuidSource = std::function<std::optional<TGUID>()>;

// The system's generator (QUuid).
std::optional<TGUID> CreateGUID();

// Puts another identifier source in place for its lifetime (tests make it fail, or repeat).
class ScopedGuidSource : ScopedReplacement<GuidSource> {
public:
    explicit ScopedGuidSource(GuidSource source);
};

// A fresh name for one upload, from the current identifier source; empty when the source fails.
QString MakeUploadName();

// The viewer page for an uploaded report: the address, "?f=" and the name, joined as they are.
QString MakeViewerLink(const QString& viewerAddress, const QString& name);

// The publishing server's folder that receives every report.
inline const QString UploadDirectory = QStringLiteral("/httpdocs/quellar/");

// Uploads the local file into UploadDirectory under name (Publisher::Upload): each upload is a
// connection of its own, closed again also when it fails, so that the next one starts afresh.
// With written, only that very file is sent. progress may end the upload (EIdTransferCancelled).
void UploadReport(Publisher& publisher, const QString& localFile, const QString& name,
                  const std::optional<FileIdentity>& written = std::nullopt,
                  const Publisher::TransferProgress& progress = {});

// Deletes what UploadReport stored under name (Publisher::Withdraw); a failure goes on.
void WithdrawReport(Publisher& publisher, const QString& name);
