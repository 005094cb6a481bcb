#include "AcsServiceSql.h"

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

}  // namespace

TAcsServiceSql AcsServiceSql(const TAcsServiceNames& n) {
    const auto q = [&](const QString& name) { return n.quoted ? '"' + name + '"' : name; };
    const auto table = [&](const QString& name) { return (n.schema.isEmpty() ? QString() : n.schema + '.') + q(name); };
    const QString drvT = table(n.driverTable), queueT = table(n.queueTable);
    const QString ip = q("IP"), name = q("Name"), key = q("AcsKey"), drv = q("Driver"), state = q("State");
    const TColumnTypes types = ColumnTypes(n.family);
    const bool hasQueue = !n.queueTable.isEmpty();
    const QString create = n.family == SqlFamily::Firebird ? "RECREATE TABLE " : "CREATE TABLE ";

    TAcsServiceSql s;
    s.driverTableLookup = TableLookup(n, n.driverTable);
    s.createDriverTable = create + drvT + " (\n" + ip + ' ' + types.ip + " PRIMARY KEY,\n" + name + ' ' + types.name + "\n)";
    s.dropTables << "DROP TABLE " + drvT;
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
    s.dropTables << "DROP TABLE " + queueT;
    s.clearQueue = "DELETE FROM " + queueT + "\nWHERE " + drv + "=:drv AND " + state + "<>0";

    const QString columns = key + ',' + state + ',' + drv;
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
    const QString sameRow = drv + "=:drv AND " + same(key, ":key") + " AND " + same(state, ":state");
    switch (n.family) {
    case SqlFamily::Firebird:
        s.firstQueueRow = "SELECT first (1) " + columns + " FROM " + queueT + "\nwhere " + drv + "=:drv";
        s.deleteQueueRow = "DELETE FROM " + queueT + "\nWHERE " + sameRow + "\nrows 1";
        break;
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        s.firstQueueRow = "SELECT top (1) " + columns + " FROM " + queueT + "\nwhere " + drv + "=:drv";
        s.deleteQueueRow = "DELETE TOP (1) FROM " + queueT + "\nWHERE " + sameRow;
        if (n.family == SqlFamily::MsSql)
            s.createDelDrvTrigger = "CREATE TRIGGER DelDrv ON " + drvT + "\nAFTER DELETE AS\nbegin\nDELETE FROM " +
                                    queueT + "\nWHERE " + drv + "= (select " + ip + " from deleted)\nend";
        break;
    case SqlFamily::MySql:
        s.firstQueueRow = "SELECT " + columns + " FROM " + queueT + "\nwhere " + drv + "=:drv LIMIT 0, 1";
        s.deleteQueueRow = "DELETE FROM " + queueT + "\nWHERE " + sameRow + " LIMIT 1";
        break;
    case SqlFamily::PostgreSql:
        s.firstQueueRow = "SELECT " + columns + " FROM " + queueT + "\nwhere " + drv + "=:drv limit 1";
        s.deleteQueueRow = "DELETE FROM " + queueT + "\nwhere ctid in (select ctid from " + queueT + " where " +
                           sameRow + " limit 1)";
        break;
    case SqlFamily::Sqlite:
        s.firstQueueRow = "SELECT " + columns + " FROM " + queueT + "\nwhere " + drv + "=:drv LIMIT 1";
        s.deleteQueueRow = "DELETE FROM " + queueT + "\nWHERE rowid IN (SELECT rowid FROM " + queueT + " WHERE " +
                           sameRow + " LIMIT 1)";
        break;
    }
    return s;
}

}  // namespace zv
