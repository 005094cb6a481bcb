/*
 * Supplies the Itrium driver's SQL and row decoding. The count, refill and per-person selects are
 * built from one shared column list, FROM line and join chain, so they agree on what qualifies: a
 * pass row (property 4201) whose person has a photo (4237). Triggers on the three property tables,
 * built by MsSqlRenewalTrigger, name the persons whose read rows changed. DecodePerson turns one
 * selected row into a short name, a card number and a photo, and refuses a row whose card number
 * comes out as 0.
 */
#include "ItriumDrv.h"

#include "AcsDriverRegistry.h"
#include "MsSqlAcsDriver.h"

#include <limits>

namespace zv {

namespace {

// Each piece becomes its own line, so a piece ending in a comma, as every entry of kColumns does,
// needs the next piece to supply a final column without one.
QString Lines(const QStringList& lines) {
    return lines.join('\n');
}

// ---- the pass select: a pass (4201 card), its person (4202) with names and photo ----

const QStringList kColumns = {
    "ta_ip1.property_value cardID,",
    "ta_ip1.id_elem        passID,",
    "ta_ip2.property_value personID,",
    "ta_ip3.property_value cardSerial,",
    "ta_sp0.property_value cardBits,",
    "ta_ip4.property_value cardStatus,",
    "ta_dp.property_value  cardDate,",
    "ta_sp1.property_value Ln,",
    "ta_sp2.property_value Fn,",
};

// The FROM line stands alone so that the refill can put it after its own select list instead of
// kColumns.
const QString kFromPasses = "FROM [ta_integer_property] ta_ip1";

// Names and photo join on the person id (ta_ip2.property_value), card bits on the pass's own
// element, and status on the card id. The WHERE comes last, so every statement appends its further
// conditions as "and ..." lines.
const QStringList kJoins = {
    "LEFT JOIN [ta_integer_property] ta_ip2 (NOLOCK) on ta_ip1.id_elem = ta_ip2.id_elem and ta_ip2.id_property = 4202",
    "LEFT JOIN [ta_date_property] ta_dp (NOLOCK) ON ta_ip1.id_elem = ta_dp.id_elem and ta_dp.id_property = 4216",
    "LEFT JOIN [ta_integer_property] ta_ip3 (NOLOCK) on ta_ip1.id_elem = ta_ip3.id_elem and ta_ip3.id_property = 4220",
    "LEFT JOIN [ta_string_property]  ta_sp0 (NOLOCK) ON ta_ip2.id_elem = ta_sp0.id_elem and ta_sp0.id_property = 6373",
    "LEFT JOIN [ta_string_property] ta_sp1 (NOLOCK) ON ta_ip2.property_value = ta_sp1.id_elem and ta_sp1.id_property "
    "= 4234",
    "LEFT JOIN [ta_string_property] ta_sp2 (NOLOCK) ON ta_ip2.property_value = ta_sp2.id_elem and ta_sp2.id_property "
    "= 4235",
    "LEFT JOIN [ta_string_property] ta_sp3 (NOLOCK) ON ta_ip2.property_value = ta_sp3.id_elem and ta_sp3.id_property "
    "= 4236",
    "LEFT JOIN [ta_variant_property] ta_vp1 (NOLOCK) ON ta_ip2.property_value = ta_vp1.id_elem and "
    "ta_vp1.id_property = 4237",
    "LEFT JOIN [ta_integer_property] ta_ip4 (NOLOCK) on ta_ip1.property_value = ta_ip4.id_elem and "
    "ta_ip4.id_property = 4278",
    "WHERE ta_ip1.id_property = 4201",
};

// This selects rows, not count(*), because CountText counts the rows returned, one per qualifying
// pass.
const QString kCount =
    Lines(QStringList{"SELECT"} + kColumns + QStringList{"ta_sp3.property_value Sn", kFromPasses} + kJoins +
          QStringList{" and ta_vp1.property_value is not null"});

// The queued key is the person's element id, taken per qualifying pass, so a person with several
// such passes gives one row for each.
const QString kSyncInsert = Lines(QStringList{"INSERT INTO _KeysState (AcsKey,Driver,State)",
                                              "SELECT ta_ip2.property_value, :drv, 1 " + kFromPasses} +
                                  kJoins + QStringList{"and ta_vp1.property_value is not null"});

// The person condition is appended after the photo condition, so the select returns every
// qualifying pass of that person.
const QString kPerson = Lines(QStringList{"SELECT"} + kColumns +
                              QStringList{"ta_sp3.property_value Sn,", "ta_vp1.property_value photo", kFromPasses} +
                              kJoins +
                              QStringList{"and ta_vp1.property_value is not null", "and ta_ip2.property_value=:key"});

// ---- triggers: every property row the pass select reads for a person renews the person ----

// UpdPersU is a trigger of an earlier version: UpdPersI took it over.
const QStringList kDropTriggers = {
    "DROP TRIGGER UpdPersD", "DROP TRIGGER UpdPersI", "DROP TRIGGER UpdCardD", "DROP TRIGGER UpdCardI",
    "DROP TRIGGER DelDrv",   "DROP TRIGGER UpdPersU", "DROP TRIGGER UpdNameI", "DROP TRIGGER UpdNameD",
};

// The columns whose change fires an insert or update trigger; Trigger gives delete triggers an
// empty list instead.
const QStringList kPropertyRead = {"id_elem", "id_property", "property_value"};

// The persons of the passes whose properties of `ids` a statement wrote.
QString PassPersons(const char* ids) {
    // Both inserted and deleted rows are scanned, so a property that is added, changed or removed
    // reaches the person still linked to the pass through property 4202.
    return Lines({
        "select ta_ip2.property_value from [ta_integer_property] ta_ip2 (NOLOCK)",
        QString("where ta_ip2.id_property = 4202 and ta_ip2.id_elem in (select id_elem from inserted where "
                "id_property in (%1) union select id_elem from deleted where id_property in (%1))")
            .arg(ids),
    });
}

// The person's photo.
const QStringList kPhotoPersons = {
    "select id_elem as AcsKey from inserted where id_property = 4237",
    "union",
    "select id_elem from deleted where id_property = 4237",
};

// A pass's card and serial count for its person; a pass's person link counts
// for the person before and after, so that a pass given to another person
// renews both.
const QStringList kCardPersons = {
    "select property_value as AcsKey from inserted where id_property = 4202",
    "union",
    "select property_value from deleted where id_property = 4202",
    "union",
    PassPersons("4201,4220"),
};

// The person's names, and a pass's card bits.
const QStringList kNamePersons = {
    "select id_elem as AcsKey from inserted where id_property in (4234,4235,4236)",
    "union",
    "select id_elem from deleted where id_property in (4234,4235,4236)",
    "union",
    PassPersons("6373"),
};

// The deleted flag picks both the DELETE event and the empty column list.
QString Trigger(const char* name, const char* table, bool deleted, const QStringList& persons) {
    return MsSqlRenewalTrigger(QString("CREATE TRIGGER [dbo].[%1] ON [dbo].[%2]").arg(name, table),
                               deleted ? "DELETE" : "INSERT, UPDATE", deleted ? QStringList() : kPropertyRead, persons);
}

// Each property table gets an insert/update trigger and a delete trigger that share one person
// query.
const QStringList kCreateTriggers = {
    Trigger("UpdPersI", "ta_variant_property", false, kPhotoPersons),
    Trigger("UpdPersD", "ta_variant_property", true, kPhotoPersons),
    Trigger("UpdCardI", "ta_integer_property", false, kCardPersons),
    Trigger("UpdCardD", "ta_integer_property", true, kCardPersons),
    Trigger("UpdNameI", "ta_string_property", false, kNamePersons),
    Trigger("UpdNameD", "ta_string_property", true, kNamePersons),
};

}  // namespace

// Example: serial "3" and bits "1A2B" give hex "031A2B", which is 203307 in decimal. A serial of
// 258 keeps only its low byte, so it gives "02".
QString ItriumCardNumber(const QString& cardSerial, const QString& cardBits) {
    qint64 serial = 0;
    if (!cardSerial.isEmpty() && cardSerial != "255") {
        serial = AcsTextToInt64(cardSerial);
        // The range check comes before masking, so an out-of-range serial throws even though only
        // its low byte would be used.
        if (serial < std::numeric_limits<qint32>::min() || serial > std::numeric_limits<qint32>::max())
            throw EAcsDataError("серия карты вне диапазона: " + cardSerial);
    }
    // Width 2 with '0' padding keeps the serial at exactly two hex digits in front of the bits.
    const QString hex = QString("%1").arg(serial & 0xFF, 2, 16, QChar('0')).toUpper() + cardBits;
    return QString::number(HexStrToInt64(hex));
}

TZvItriumDrv::TZvItriumDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, "nvarchar(50)"}) {}

QString TZvItriumDrv::CountQuery() const {
    return kCount;
}

// Each returned row is one qualifying pass.
QString TZvItriumDrv::CountText(const SqlResult& r) const {
    return QString::number(r.rows.size());
}

QStringList TZvItriumDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvItriumDrv::CreateTriggers() const {
    // The delete-driver trigger is appended after the six property triggers.
    return kCreateTriggers + QStringList{FSql.createDelDrvTrigger};
}

QString TZvItriumDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvItriumDrv::PersonQuery() const {
    return kPerson;
}

bool TZvItriumDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("Ln"), row.text("Fn"), row.text("Sn"));
    IDENTIFIER = ItriumCardNumber(row.text("cardSerial"), row.text("cardBits"));
    // The column names are the aliases given in kColumns and kPerson.
    PORTRET = row.bytes("photo");
    // A card number of 0 is no card.
    return IDENTIFIER != "0";
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(ItriumDrv, zv::TFdDriverType::FdItrium, zv::AcsDriverFactory<zv::TZvItriumDrv>())
