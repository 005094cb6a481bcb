#include "AcsServiceSql.h"

#include "MsSqlTriggers.h"
#include "PgTriggers.h"
#include "TriggerDialect.h"

#include <QRegularExpression>

namespace zv {

namespace {

// Column types of the service tables that are the same in every kind of a family.
struct TColumnTypes {
    const char* driver;  // queue column Driver
    const char* ip;      // terminal column IP
    const char* name;    // terminal column Name
    const char* state;   // queue column State
};

TColumnTypes ColumnTypes(SqlFamily f) {
    switch (f) {
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        return {"nvarchar(255)", "nvarchar(255)", "nvarchar(50)", "smallint"};
    case SqlFamily::Sqlite:
        return {"TEXT", "TEXT", "TEXT", "INTEGER"};
    case SqlFamily::Firebird:
    case SqlFamily::MySql:
    case SqlFamily::PostgreSql:
        break;
    }
    return {"varchar(15)", "varchar(15)", "varchar(50)", "smallint"};
}

// A catalogue query that returns a row when the table exists.
QString TableLookup(const TAcsServiceNames& n, const QString& table) {
    switch (n.family) {
    case SqlFamily::Firebird:
        return "select RDB$FIELD_NAME from rdb$relation_fields\n"
               "where RDB$RELATION_NAME = '" + table + "'";
    case SqlFamily::MySql:
        return "SELECT COLUMN_NAME\n"
               "FROM information_schema.COLUMNS\n"
               "WHERE TABLE_SCHEMA = DATABASE()\n"
               "AND TABLE_NAME = '" + table + "'";
    case SqlFamily::PostgreSql:
        return "SELECT * FROM INFORMATION_SCHEMA.TABLES\n"
               "where table_name = '" + table + "'" +
               (n.schema.isEmpty() ? QString() : " and table_schema = '" + n.schema + "'");
    case SqlFamily::Sqlite:
        return "SELECT name FROM sqlite_master\n"
               "WHERE type='table' AND name='" + table + "'";
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        break;
    }
    return "select * from information_schema.tables\n"
           "where TABLE_NAME='" + table + "'";
}

// A catalogue query that returns a row when the table has the column.
QString ColumnLookup(const TAcsServiceNames& n, const QString& table, const QString& column) {
    switch (n.family) {
    case SqlFamily::Firebird:
        return TableLookup(n, table) + " and RDB$FIELD_NAME = '" + column + "'";
    case SqlFamily::MySql:
        return TableLookup(n, table) + " AND COLUMN_NAME = '" + column + "'";
    case SqlFamily::PostgreSql:
        return "SELECT * FROM INFORMATION_SCHEMA.COLUMNS\n"
               "where table_name = '" + table + "' and column_name = '" + column + "'" +
               (n.schema.isEmpty() ? QString() : " and table_schema = '" + n.schema + "'");
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        return "select * from information_schema.columns\n"
               "where TABLE_NAME='" + table + "' and COLUMN_NAME='" + column + "'";
    case SqlFamily::Sqlite:
        break;
    }
    return {};
}

// A catalogue query that returns a row when the table's index exists.
QString IndexLookup(const TAcsServiceNames& n, const QString& table, const QString& index) {
    switch (n.family) {
    case SqlFamily::Firebird:
        return "select RDB$INDEX_NAME from RDB$INDICES\n"
               "where RDB$INDEX_NAME = '" + index + "'";
    case SqlFamily::MySql:
        return "SELECT INDEX_NAME\n"
               "FROM information_schema.STATISTICS\n"
               "WHERE TABLE_SCHEMA = DATABASE()\n"
               "AND TABLE_NAME = '" + table + "' AND INDEX_NAME = '" + index + "'";
    case SqlFamily::PostgreSql:
        return "SELECT indexname FROM pg_indexes\n"
               "where indexname = '" + index + "'" +
               (n.schema.isEmpty() ? QString() : " and schemaname = '" + n.schema + "'");
    case SqlFamily::Sqlite:
        return "SELECT name FROM sqlite_master\n"
               "WHERE type='index' AND name='" + index + "'";
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        break;
    }
    return "select * from sys.indexes\n"
           "where name='" + index + "' and object_id=OBJECT_ID('" + table + "')";
}

// Firebird: metadata statements run as one (in the transaction of the block).
QString InOneTransaction(const QStringList& statements) {
    QString block = "EXECUTE BLOCK AS\nBEGIN\n";
    for (const QString& s : statements)
        block += "EXECUTE STATEMENT '" + QString(s).replace('\'', "''") + "';\n";
    return block + "END";
}

// Firebird: a row when `user` holds the right (I insert, S select, G usage)
// on the object; without one, any right there (a column's among them).
QString FirebirdRight(const QString& user, const QString& object, const char* right = nullptr) {
    return "select RDB$PRIVILEGE from RDB$USER_PRIVILEGES\nwhere RDB$USER = '" + user + "' and RDB$RELATION_NAME = '" +
           object + "'" + (right == nullptr ? QString() : " and RDB$PRIVILEGE = '" + QString(right) + "'");
}

// Firebird: a row when PUBLIC does not hold the right.
QString FirebirdNoPublicRight(const QString& object, const char* right) {
    return "select 1 from RDB$DATABASE where not exists (" + FirebirdRight("PUBLIC", object, right) + ")";
}

}  // namespace

TAcsServiceSql AcsServiceSql(const TAcsServiceNames& n) {
    const auto q = [&](const QString& name) { return n.quoted ? '"' + name + '"' : name; };
    const auto table = [&](const QString& name) { return (n.schema.isEmpty() ? QString() : n.schema + '.') + q(name); };
    // A name as the catalogue keeps it: unquoted names are folded by Firebird and PostgreSQL.
    const auto stored = [&](const QString& name) {
        if (n.quoted)
            return name;
        return n.family == SqlFamily::Firebird ? name.toUpper()
               : n.family == SqlFamily::PostgreSql ? name.toLower()
                                                   : name;
    };
    const QString drvT = table(n.driverTable), queueT = table(n.queueTable);
    const QString ip = q("IP"), name = q("Name"), key = q("AcsKey"), drv = q("Driver"), state = q("State");
    const TColumnTypes types = ColumnTypes(n.family);
    const bool hasQueue = !n.queueTable.isEmpty();
    const QString create = n.family == SqlFamily::Firebird ? "RECREATE TABLE " : "CREATE TABLE ";

    TAcsServiceSql s;
    s.names = n;
    s.driverTableLookup = TableLookup(n, n.driverTable);
    s.createDriverTable = create + drvT + " (\n" + ip + ' ' + types.ip + " PRIMARY KEY,\n" + name + ' ' + types.name + "\n)";
    s.dropTables.push_back({s.driverTableLookup, "DROP TABLE " + drvT});
    s.triggerCatalogue = TriggerDialectOf(n.family).catalogue(n);
    // Only the Firebird kinds write the column list with a blank.
    const QString listSep = n.quoted || n.family == SqlFamily::Firebird ? ", " : ",";
    s.selectDrivers = "SELECT " + ip + listSep + name + " from " + drvT;
    s.insertDriver = "INSERT INTO " + drvT + "\nVALUES (:ip,NULL)";
    s.deleteDriver = "DELETE FROM " + drvT + "\nWHERE " + ip + "=:ip";
    s.updateDriver = "UPDATE " + drvT + "\nSET " + name + "=:name\nWHERE " + ip + "=:ip";
    if (!hasQueue)
        return s;

    s.queueTableLookup = TableLookup(n, n.queueTable);
    s.createQueueTable = create + queueT + " (\n" + key + ' ' + n.acsKeyType + ",\n" + drv + ' ' + types.driver +
                         ",\n" + state + ' ' + types.state + "\n)";
    s.dropTables.push_back({s.queueTableLookup, "DROP TABLE " + queueT});
    const QString refilled = "\nWHERE " + drv + "=:drv AND " + state + "<>0";
    // SQL Server's locking READ COMMITTED would wait for the rows an ACS
    // transaction still holds: they are passed by.
    s.clearQueue = "DELETE FROM " + queueT + (n.family == SqlFamily::MsSql ? " WITH (READPAST)" : "") + refilled;

    // SQLite numbers every row already: a new rowid is larger than any in the table.
    const QString seq = n.family == SqlFamily::Sqlite ? QString("rowid") : q("Seq");
    const QString index = n.queueTable + "_Seq";
    s.orderLookup = IndexLookup(n, n.queueTable, stored(index));
    const TAcsServiceObject seqIndex{s.orderLookup,
                                     "CREATE INDEX " + q(index) + " ON " + queueT + " (" + drv + ", " + seq + ")"};
    const QString addSeq = "ALTER TABLE " + queueT + " ADD " + seq + ' ';
    const QString seqLookup = ColumnLookup(n, n.queueTable, stored("Seq"));
    // Firebird: the order rows without a number were made in, by the
    // transaction that made them (a row nobody updates keeps its creator's
    // number as its record version), whatever space they took after rows went
    // before them; within one transaction a removal before a creation, which
    // the hand-out re-checks.
    const QString unnumberedOrder = "RDB$RECORD_VERSION, " + state;
    switch (n.family) {
    case SqlFamily::Firebird: {
        // Firebird 3 adds no identity column to a table that has rows: a
        // generator numbers the rows there are and a trigger every new one.
        // The trigger belongs to the installation: missing or inactive, the
        // queue counts as unordered until BDConfig makes it anew.
        const QString gen = q(n.queueTable + "_SeqGen");
        const QString genLookup = "select RDB$GENERATOR_NAME from RDB$GENERATORS\n"
                                  "where RDB$GENERATOR_NAME = '" + stored(n.queueTable + "_SeqGen") + "'";
        const QString numbering = n.queueTable + "_SeqSet";
        const QString numberingGrant = "GRANT USAGE ON SEQUENCE " + gen + " TO TRIGGER " + q(numbering);
        const QString numberingLookup = "select RDB$TRIGGER_NAME from RDB$TRIGGERS\n"
                                        "where RDB$TRIGGER_NAME = '" + stored(numbering) +
                                        "' and RDB$RELATION_NAME = '" + stored(n.queueTable) +
                                        "' and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0";
        s.orderSteps = {
            {seqLookup, addSeq + (n.seqType.isEmpty() ? QString("BIGINT") : n.seqType)},
            // The index is built while the ACS's writes to the queue wait
            // (Firebird 3 builds no index beside its table's writers): built
            // before any row has a number, it reads each row once, where after
            // the numbering it would read every row's earlier version too, and
            // took about twice as long. A build that gives way leaves the
            // queue as the earlier version had it.
            seqIndex,
            {genLookup, "CREATE SEQUENCE " + gen},
            // Made together with its right on the generator, in one
            // transaction: an ACS write between would be refused.
            {numberingLookup, InOneTransaction({"CREATE OR ALTER TRIGGER " + q(numbering) +
                                                    " ACTIVE BEFORE INSERT POSITION 0 ON " + queueT +
                                                    " AS\nBEGIN\nIF (NEW." + seq + " IS NULL) THEN NEW." + seq +
                                                    " = NEXT VALUE FOR " + gen + ";\nEND",
                                                numberingGrant})},
            // Rows nobody numbered (an earlier version's, or queued while the
            // trigger was missing) are numbered after the numbered ones, in
            // the order they were made; the trigger is in place first, so no
            // row comes in unnumbered meanwhile.
            {{}, "UPDATE " + queueT + " SET " + seq + " = NEXT VALUE FOR " + gen + " WHERE " + seq + " IS NULL ORDER BY " +
                     unnumberedOrder},
            // The ACS's users hold no right on our objects: the numbering
            // trigger holds the generator's, and PUBLIC's that an earlier
            // version granted goes once it does.
            {FirebirdRight(stored(numbering), stored(n.queueTable + "_SeqGen"), "G"), numberingGrant},
            {FirebirdNoPublicRight(stored(n.queueTable + "_SeqGen"), "G"),
             "REVOKE USAGE ON SEQUENCE " + gen + " FROM PUBLIC"},
        };
        s.queueTriggerGrants = {"GRANT INSERT ON " + queueT + " TO TRIGGER %1",
                                "GRANT SELECT ON " + drvT + " TO TRIGGER %1"};
        s.publicGrants = {{FirebirdRight("PUBLIC", stored(n.queueTable)), "REVOKE ALL ON " + queueT + " FROM PUBLIC"},
                          {FirebirdRight("PUBLIC", stored(n.driverTable)), "REVOKE ALL ON " + drvT + " FROM PUBLIC"}};
        s.dropTables.push_back({genLookup, "DROP SEQUENCE " + gen});
        break;
    }
    case SqlFamily::MySql: {
        // Not AUTO_INCREMENT: an insert from a trigger fired by an update or a
        // deletion holds that column's table lock to the end of the ACS's
        // statement, and concurrent ACS transactions then fail. The server's
        // short unique id only grows, within a run and from one run to the
        // next; the server id in its top byte is masked off, so numbers stay
        // in order after it changes and above those AUTO_INCREMENT gave.
        const QString numbered = "BIGINT NOT NULL DEFAULT (UUID_SHORT() & 0xFFFFFFFFFFFFFF)";
        s.orderSteps = {{seqLookup, addSeq + numbered + " PRIMARY KEY"},
                        {seqLookup + " AND COLUMN_DEFAULT LIKE '%uuid_short%' AND EXTRA NOT LIKE '%auto_increment%'",
                         "ALTER TABLE " + queueT + " MODIFY " + seq + ' ' + numbered},
                        seqIndex};
        break;
    }
    case SqlFamily::PostgreSql: {
        s.orderSteps = {{seqLookup, addSeq + "bigint GENERATED BY DEFAULT AS IDENTITY"}};
        for (const TAcsServiceObject& step : PgServiceSteps(n))
            s.orderSteps.push_back(step);
        s.orderSteps.push_back(seqIndex);
        s.dropTables.push_back(PgCommitLockDrop(n));
        break;
    }
    case SqlFamily::MsSql: {
        // A sequence numbers the rows, not an identity: the ACS's @@IDENTITY
        // after its own insert must not become the number of the queue row
        // its statement's trigger wrote.
        const QString gen = n.queueTable + "_SeqGen", def = n.queueTable + "_SeqDef";
        const QString genLookup = "select * from sys.sequences where name='" + gen + "'";
        const QString defLookup = "select * from sys.default_constraints\nwhere name='" + def +
                                  "' and parent_object_id=OBJECT_ID('" + queueT + "')";
        const QString numbered = "DEFAULT (NEXT VALUE FOR " + gen + ")";
        // An earlier version numbered by identity: the numbers move to a
        // column of the new shape, in one transaction that holds the table
        // meanwhile, and the sequence goes on after the largest.
        const QString fresh = n.queueTable + "_SeqNew";
        // The session's own setting comes back whatever happens.
        const QString migrate =
            "SET XACT_ABORT ON;\nBEGIN TRY\nBEGIN TRANSACTION;\n"
            "ALTER TABLE " + queueT + " ADD " + fresh + " bigint NULL;\n"
            "EXEC('UPDATE " + queueT + " SET " + fresh + " = " + seq + "');\n"
            "IF EXISTS (" + s.orderLookup + ") DROP INDEX " + q(index) + " ON " + queueT + ";\n"
            "ALTER TABLE " + queueT + " DROP COLUMN " + seq + ";\n"
            "EXEC sp_rename '" + table(n.queueTable) + "." + fresh + "', 'Seq', 'COLUMN';\n"
            "EXEC('ALTER TABLE " + queueT + " ALTER COLUMN " + seq + " bigint NOT NULL');\n"
            "DECLARE @next bigint;\n"
            "EXEC sp_executesql N'SELECT @n = coalesce(max(" + seq + "), 0) + 1 FROM " + queueT +
            "', N'@n bigint OUTPUT', @n = @next OUTPUT;\n"
            "DECLARE @restart nvarchar(200) = N'ALTER SEQUENCE " + gen + " RESTART WITH ' + CAST(@next AS nvarchar(20));\n"
            "EXEC(@restart);\n"
            "ALTER TABLE " + queueT + " ADD CONSTRAINT " + def + ' ' + numbered + " FOR " + seq + ";\n"
            "COMMIT TRANSACTION;\nSET XACT_ABORT OFF;\nEND TRY\n"
            "BEGIN CATCH\nIF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\nSET XACT_ABORT OFF;\nTHROW;\nEND CATCH";
        s.orderSteps = {
            {genLookup, "CREATE SEQUENCE " + gen + " AS bigint START WITH 1"},
            {seqLookup, addSeq + "bigint NOT NULL CONSTRAINT " + def + ' ' + numbered},
            {defLookup, migrate},
            seqIndex,
        };
        s.dropTables.push_back({genLookup, "DROP SEQUENCE " + gen});
        break;
    }
    case SqlFamily::Access:
        s.orderSteps = {{seqLookup, addSeq + "bigint IDENTITY(1,1) NOT NULL"}, seqIndex};
        break;
    case SqlFamily::Sqlite:
        // An index on Driver holds the rowid after it.
        s.orderSteps = {{s.orderLookup, "CREATE INDEX " + q(index) + " ON " + queueT + " (" + drv + ")"}};
        break;
    }

    const QString columns = key + ',' + state + ',' + drv + ',' + seq;
    // Key and state compare NULL-safely: a row without them is skipped and must
    // still go, or it would block the terminal's queue for ever.
    const auto same = [&](const QString& column, const QString& value) -> QString {
        switch (n.family) {
        case SqlFamily::Firebird:
        case SqlFamily::PostgreSql:
            return column + " IS NOT DISTINCT FROM " + value;
        case SqlFamily::MySql:
            return column + "<=>" + value;
        case SqlFamily::Sqlite:
            return column + " IS " + value;
        case SqlFamily::MsSql:
        case SqlFamily::Access:
            break;
        }
        return "(" + column + "=" + value + " OR " + column + " IS NULL AND " + value + " IS NULL)";
    };
    // Only Firebird's Seq is filled by a trigger and so could be NULL; elsewhere
    // a plain comparison keeps the index usable.
    const QString sameSeq = n.family == SqlFamily::Firebird ? same(seq, ":seq") : seq + "=:seq";
    const QString sameRow =
        drv + "=:drv AND " + sameSeq + " AND " + same(key, ":key") + " AND " + same(state, ":state");
    const QString oldest = "\nwhere " + drv + "=:drv\norder by " + seq;
    s.deleteQueueRow = "DELETE FROM " + queueT + "\nWHERE " + sameRow;
    switch (n.family) {
    case SqlFamily::Firebird: {
        // A row without a number (queued while the numbering trigger was
        // missing) is newer than every numbered one, so it comes last. Each
        // branch reads at most one row off the index on (Driver, Seq); an
        // ordering with NULLS LAST would sort the terminal's whole queue.
        const QString numbered = "SELECT " + columns + " FROM (SELECT first (1) " + columns + " FROM " + queueT +
                                 "\nwhere " + drv + "=:drv and " + seq + " IS NOT NULL\norder by " + seq + ") N";
        const QString unnumbered = "SELECT " + columns + " FROM (SELECT first (1) " + columns + " FROM " + queueT +
                                   "\nwhere " + drv + "=:drv and " + seq + " IS NULL\norder by " + unnumberedOrder +
                                   ") U";
        s.firstQueueRow = "SELECT first (1) " + columns + " FROM (\n" + numbered + "\nUNION ALL\n" + unnumbered +
                          "\n) Q\norder by " + seq + " NULLS LAST";
        s.deleteQueueRow += "\nrows 1";
        break;
    }
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        s.firstQueueRow = "SELECT top (1) " + columns + " FROM " + queueT + oldest;
        // Fired once for a statement: a delete of several terminals has several rows.
        if (n.family == SqlFamily::MsSql)
            s.createDelDrvTrigger = "CREATE TRIGGER DelDrv ON " + drvT + "\nAFTER DELETE AS\nbegin\n" + MsSqlNoCount() +
                                    "\nDELETE FROM " + queueT + "\nWHERE " + drv + " IN (select " + ip +
                                    " from deleted)\nend";
        break;
    case SqlFamily::MySql:
        s.firstQueueRow = "SELECT " + columns + " FROM " + queueT + oldest + " LIMIT 0, 1";
        // A plain read locks nothing. The delete looks each row up by the
        // primary key, the values first (a list in IN may be read as a scan
        // of the table, which locks every row it passes).
        s.clearQueueSeen = "SELECT " + seq + " FROM " + queueT + refilled;
        s.clearQueueBySeq = "DELETE q FROM (%1) AS v\nSTRAIGHT_JOIN " + queueT + " AS q ON q." + seq + " = v." + seq;
        s.clearQueueSeqRow = "SELECT %1 AS " + seq;
        break;
    case SqlFamily::PostgreSql:
    case SqlFamily::Sqlite:
        s.firstQueueRow = "SELECT " + columns + " FROM " + queueT + oldest + " limit 1";
        break;
    }
    return s;
}

QString SqlTriggerName(const QString& statement) {
    static const QRegularExpression kTrigger(
        QStringLiteral(R"(^\s*(?:CREATE(?:\s+OR\s+(?:ALTER|REPLACE))?(?:\s+CONSTRAINT)?|DROP)\s+TRIGGER\s+(?:IF\s+EXISTS\s+)?)"
                       R"((?:(?:\[[^\]]*\]|"[^"]*"|`[^`]*`|\w+)\.)?(\[[^\]]*\]|"[^"]*"|`[^`]*`|\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = kTrigger.match(statement);
    if (!m.hasMatch())
        return {};
    QString name = m.captured(1);
    if (name.startsWith('[') || name.startsWith('"') || name.startsWith('`'))
        name = name.mid(1, name.size() - 2);
    return name;
}

QString SqlTriggerTable(const QString& statement) {
    static const QRegularExpression kOn(
        QStringLiteral(R"(^\s*CREATE(?:\s+OR\s+(?:ALTER|REPLACE))?\s+TRIGGER\s.*?\sON\s+)"
                       R"(((?:(?:`[^`]*`|\[[^\]]*\]|"[^"]*"|\w+)\.)?(?:`[^`]*`|\[[^\]]*\]|"[^"]*"|\w+)))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = kOn.match(statement);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString SqlTriggerFunction(const QString& statement) {
    static const QRegularExpression kExecute(QStringLiteral(R"(\bEXECUTE\s+(?:FUNCTION|PROCEDURE)\s+([\w."]+)\s*\()"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = kExecute.match(statement);
    return m.hasMatch() ? m.captured(1).remove('"').toLower() : QString();
}

QString SqlFunctionName(const QString& statement) {
    static const QRegularExpression kFunction(
        QStringLiteral(R"(^\s*CREATE\s+(?:OR\s+REPLACE\s+)?FUNCTION\s+([\w."]+)\s*\()"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = kFunction.match(statement);
    return m.hasMatch() ? m.captured(1).remove('"').toLower() : QString();
}

}  // namespace zv
