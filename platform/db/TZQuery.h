#pragma once

#include "platform/db/ClientEncoding.h"
#include "platform/db/LibPq.h"
#include "platform/db/SqlMarkers.h"
#include "platform/db/TDataSet.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

class TZConnection;

// The largest value a result may hold, in the server's bytes (a name is far shorter).
constexpr int MaxValueBytes = 64 * 1024;

// A named parameter of a query: no value until one of the setters gives it one.
class TParam {
public:
    explicit TParam(QString name) : m_name(std::move(name)) {}

    const QString& Name() const { return m_name; }
    void SetAsInteger(int value) { m_value = value; }
    void SetAsString(const QString& value) { m_value = value; }
    bool HasValue() const { return m_value.isValid(); }
    // An int or a QString; invalid while no value is set.
    const QVariant& Value() const { return m_value; }

private:
    QString m_name;
    QVariant m_value;
};

// The statement text of a query, line by line. Every change goes to the owning query at once.
class TStrings {
public:
    void Clear();
    void Add(const QString& line);
    // The lines joined by line feeds.
    QString Text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    friend class TZQuery;
    explicit TStrings(std::function<void()> changed) : m_changed(std::move(changed)) {}

    QStringList m_lines;
    std::function<void()> m_changed;
};

// What opening a query sends, taken apart from the query: its name (for messages), the
// statement with positional parameters and the parameters in their order.
struct TZQueryRun {
    QString queryName;
    QString sql;
    std::vector<TParam> params;
};

// What came back: the rows, and the client encoding that their texts are in.
struct TZQueryResult {
    PgResult result;
    ClientTextCodec codec;
};

// A read-only query on a TZConnection. The statement names its parameters with ":name" markers;
// Open prepares it on the server and runs it with every value sent apart from the text. Cells are
// converted from the server's text when they are read.
class TZQuery : public TDataSet {
public:
    explicit TZQuery(QString name = QStringLiteral("qr"), TZConnection* connection = nullptr);
    ~TZQuery() override;

    TZConnection* Connection() const { return m_connection; }
    void SetConnection(TZConnection* connection);

    // Changing the text closes the query; afterwards the parameters are exactly the text's
    // markers, in order of first appearance, none with a value.
    TStrings& SQL() { return m_sql; }
    const TStrings& SQL() const { return m_sql; }

    const std::vector<TParam>& Params() const { return m_params; }
    // The parameter of that name in any letter case. Throws EDatabaseError
    // "<name>: Parameter '<param>' not found" when the text has no such marker.
    TParam& ParamByName(const QString& name);

    bool Active() const override { return m_active; }
    // Connects first when the connection is closed. Throws EDatabaseError when no connection is
    // bound, the text is empty or a parameter has no value, ESqlError when the server refuses
    // the statement; the query stays closed on every failure.
    void Open() override;
    void Close() override;

    // Open in three steps, for a connection that another thread runs: the run to hand to
    // TZConnection::Execute (throws when no connection is bound), then the result to adopt,
    // which opens the query on it. Adopt does nothing when the query is open.
    TZQueryRun Run() const;
    void Adopt(TZQueryResult outcome);

    int RecordCount() const override;
    int FieldCount() const override;
    QString FieldName(int field) const override;
    int FieldIndex(const QString& name) const override;
    QVariant Value(int row, int field) const override;

    int RecNo() const override;
    void First() override;
    void Next() override;
    bool Eof() const override;
    QVariant FieldValues(const QString& field) const override;

private:
    friend class TZConnection;
    enum class ColumnKind {
        Text,
        Date,
        Int32,
        Int64,
    };

    void SqlChanged();
    void CheckActive() const;

    TZConnection* m_connection = nullptr;
    TStrings m_sql;
    TranslatedStatement m_statement;
    std::vector<TParam> m_params;

    bool m_active = false;
    PgResult m_result;
    ClientTextCodec m_codec;
    QStringList m_fieldNames;
    std::vector<ColumnKind> m_kinds;
    int m_recNo = -1;
    bool m_eof = true;
};
