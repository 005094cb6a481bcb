// What the PostgreSQL trigger tests share: a login role of the test server for
// one test, dropped with it, and what they read of a Bastion-2 database.
#pragma once

#include "AcsHarness.h"
#include "Bast2Fixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <QUuid>

namespace zv::testing {

class TPgRole {
public:
    TPgRole(TBast2Fixture& db, const char* prefix)
        : db_(db), name_(QString(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12)) {
        db_.Exec("CREATE ROLE " + name_ + " LOGIN PASSWORD 'zvtest'");
    }
    ~TPgRole() {
        try {
            db_.Exec("DROP OWNED BY " + name_);
            db_.Exec("DROP ROLE " + name_);
        } catch (const SqlError&) {
            // a role left behind holds nothing and harms no other test
        }
    }
    TPgRole(const TPgRole&) = delete;
    TPgRole& operator=(const TPgRole&) = delete;

    const QString& name() const { return name_; }
    // The rights an ACS gives its own programs: its schema and tables.
    void GrantAcsTables() const {
        db_.Exec("GRANT USAGE ON SCHEMA staff TO " + name_);
        db_.Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON staff.person, staff.card, staff.pass TO " + name_);
    }
    TAcsLogin Login() const { return TAcsLogin{db_.Server(), db_.Database(), {}, name_, "zvtest"}; }
    std::unique_ptr<SqlSession> Open() const {
        return SqlOpen(TZvFaceIntegrationDriver::ConnectParams(db_.DriverType(), db_.Server(), db_.Database(), name_,
                                                               "zvtest"));
    }

private:
    TBast2Fixture& db_;
    QString name_;
};

// The queue as "key:state", in its order.
inline QStringList QueueKeys(TBast2Fixture& db) {
    QStringList keys;
    for (const TQueueRow& r : db.Queue())
        keys << QString::number(r.acsKey) + ':' + QString::number(r.state);
    return keys;
}

// The triggers as the catalogue defines them, by name.
inline QString TriggerDefs(TBast2Fixture& db) {
    QStringList defs;
    for (const auto& row : db.Exec("SELECT tgname, pg_get_triggerdef(oid) FROM pg_trigger\n"
                                   "WHERE NOT tgisinternal ORDER BY tgname")
                               .rows)
        defs << SqlToText(row[1]);
    return defs.join('\n');
}

// The rights anyone but their owner holds on our objects: PUBLIC's on the
// service tables (their columns included) and the queue's numbering, and
// anyone's on the functions.
inline qint64 OthersRights(TBast2Fixture& db) {
    return SqlToInt64(
        db.Exec("SELECT (SELECT count(*) FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a\n"
                "WHERE a.grantee = 0 AND c.relnamespace = 'staff'::regnamespace\n"
                "AND c.relname IN ('_KeysState', '_Driver', '_KeysState_Lock', '_KeysState_Seq_seq'))\n"
                "+ (SELECT count(*) FROM pg_attribute t CROSS JOIN LATERAL aclexplode(t.attacl) a\n"
                "WHERE a.grantee = 0 AND t.attrelid IN ('staff.\"_KeysState\"'::regclass, 'staff.\"_Driver\"'::regclass))\n"
                "+ (SELECT count(*) FROM pg_proc p\n"
                "CROSS JOIN LATERAL aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a\n"
                "WHERE p.pronamespace = 'staff'::regnamespace AND a.grantee <> p.proowner)")
            .rows.at(0)
            .at(0));
}

// Each function of ours with its owner, and each service table.
inline QStringList ServiceObjects(TBast2Fixture& db) {
    QStringList out;
    for (const auto& row : db.Exec("SELECT proname || ' ' || pg_get_userbyid(proowner) FROM pg_proc\n"
                                   "WHERE pronamespace = 'staff'::regnamespace\n"
                                   "UNION ALL SELECT relname FROM pg_class WHERE relnamespace = 'staff'::regnamespace\n"
                                   "AND relname LIKE '\\_%' ORDER BY 1")
                               .rows)
        out << SqlToText(row[0]);
    return out;
}

}  // namespace zv::testing
