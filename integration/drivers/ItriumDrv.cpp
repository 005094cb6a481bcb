#include "ItriumDrv.h"

#include "AcsDriverRegistry.h"

#include <limits>

namespace zv {

namespace {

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

const QString kFromPasses = "FROM [ta_integer_property] ta_ip1";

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

const QString kCount =
    Lines(QStringList{"SELECT"} + kColumns + QStringList{"ta_sp3.property_value Sn", kFromPasses} + kJoins +
          QStringList{" and ta_vp1.property_value is not null"});

const QString kSyncInsert = Lines(QStringList{"INSERT INTO _KeysState (AcsKey,Driver,State)",
                                              "SELECT ta_ip2.property_value, :drv, 1 " + kFromPasses} +
                                  kJoins + QStringList{"and ta_vp1.property_value is not null"});

const QString kPerson = Lines(QStringList{"SELECT"} + kColumns +
                              QStringList{"ta_sp3.property_value Sn,", "ta_vp1.property_value photo", kFromPasses} +
                              kJoins +
                              QStringList{"and ta_vp1.property_value is not null", "and ta_ip2.property_value=:key"});

// ---- triggers: photo (4237) and card (4201) properties inserted or deleted, a photo emptied or filled in place ----

const QStringList kDropTriggers = {
    "DROP TRIGGER UpdPersD", "DROP TRIGGER UpdPersI", "DROP TRIGGER UpdCardD",
    "DROP TRIGGER UpdCardI", "DROP TRIGGER DelDrv",   "DROP TRIGGER UpdPersU",
};

// Another pass of the person of ta_ip2 that still has a card: the person whose
// card went stays, renewed (the terminal may hold the card that went).
const QString kOtherCard = Lines({
    "(select 1 from [ta_integer_property] ta_c (NOLOCK)",
    "INNER JOIN [ta_integer_property] ta_p (NOLOCK) on ta_c.id_elem = ta_p.id_elem and ta_p.id_property = 4202",
    "where ta_c.id_property = 4201 and ta_p.property_value = ta_ip2.property_value)",
});

const QStringList kCreateTriggers = {
    Lines({
        "CREATE TRIGGER [dbo].[UpdPersI] ON [dbo].[ta_variant_property]",
        "AFTER insert  AS",
        "begin",
        "INSERT INTO _KeysState (AcsKey,Driver,State)",
        "SELECT new.id_elem ,dr.IP , 1 FROM inserted as [new]",
        "cross join _Driver dr",
        "WHERE new.id_property = 4237",
        "end",
    }),
    Lines({
        "CREATE TRIGGER [dbo].[UpdPersD] ON [dbo].[ta_variant_property]",
        "AFTER DELETE  AS",
        "begin",
        "INSERT INTO _KeysState (AcsKey,Driver,State)",
        "SELECT old.id_elem ,dr.IP , 0 FROM deleted as [old]",
        "cross join _Driver dr",
        "WHERE old.id_property = 4237",
        "end",
    }),
    Lines({
        "CREATE TRIGGER [dbo].[UpdCardI] ON [dbo].[ta_integer_property]",
        "AFTER insert AS",
        "begin",
        "INSERT INTO _KeysState (AcsKey,Driver,State)",
        "select ta_ip2.property_value,dr.IP,1 from inserted [new]",
        "INNER JOIN [ta_integer_property] ta_ip2 (NOLOCK) on new.id_elem = ta_ip2.id_elem and ta_ip2.id_property = 4202",
        "INNER JOIN [ta_variant_property] ta_vp1 (NOLOCK) ON ta_ip2.property_value = ta_vp1.id_elem and "
        "ta_vp1.id_property = 4237",
        "cross join _Driver dr",
        "where new.id_property=4201",
        "end",
    }),
    Lines({
        "CREATE TRIGGER [dbo].[UpdCardD] ON [dbo].[ta_integer_property]",
        "AFTER delete AS",
        "begin",
        "INSERT INTO _KeysState (AcsKey,Driver,State)",
        "select ta_ip2.property_value,dr.IP,0 from deleted [old]",
        "INNER JOIN [ta_integer_property] ta_ip2 (NOLOCK) on old.id_elem = ta_ip2.id_elem and ta_ip2.id_property = 4202",
        "INNER JOIN [ta_variant_property] ta_vp1 (NOLOCK) ON ta_ip2.property_value = ta_vp1.id_elem and "
        "ta_vp1.id_property = 4237",
        "cross join _Driver dr",
        "where old.id_property=4201",
        "and not exists " + kOtherCard,
        "INSERT INTO _KeysState (AcsKey,Driver,State)",
        "select ta_ip2.property_value,dr.IP,1 from deleted [old]",
        "INNER JOIN [ta_integer_property] ta_ip2 (NOLOCK) on old.id_elem = ta_ip2.id_elem and ta_ip2.id_property = 4202",
        "INNER JOIN [ta_variant_property] ta_vp1 (NOLOCK) ON ta_ip2.property_value = ta_vp1.id_elem and "
        "ta_vp1.id_property = 4237",
        "cross join _Driver dr",
        "where old.id_property=4201",
        "and exists " + kOtherCard,
        "end",
    }),
    // A photo set to NULL in place removes the person, one set where it was NULL adds it.
    Lines({
        "CREATE TRIGGER [dbo].[UpdPersU] ON [dbo].[ta_variant_property]",
        "AFTER UPDATE AS",
        "begin",
        "INSERT INTO _KeysState (AcsKey,Driver,State)",
        "SELECT old.id_elem ,dr.IP , 0 FROM deleted as [old]",
        "inner join inserted as [new] on new.id_elem = old.id_elem and new.id_property = old.id_property",
        "cross join _Driver dr",
        "WHERE old.id_property = 4237 and old.property_value is not null and new.property_value is null",
        "INSERT INTO _KeysState (AcsKey,Driver,State)",
        "SELECT new.id_elem ,dr.IP , 1 FROM inserted as [new]",
        "inner join deleted as [old] on old.id_elem = new.id_elem and old.id_property = new.id_property",
        "cross join _Driver dr",
        "WHERE new.id_property = 4237 and new.property_value is not null and old.property_value is null",
        "end",
    }),
};

}  // namespace

QString ItriumCardNumber(const QString& cardSerial, const QString& cardBits) {
    qint64 serial = 0;
    if (!cardSerial.isEmpty() && cardSerial != "255") {
        serial = AcsTextToInt64(cardSerial);
        if (serial < std::numeric_limits<qint32>::min() || serial > std::numeric_limits<qint32>::max())
            throw EAcsDataError("серия карты вне диапазона: " + cardSerial);
    }
    const QString hex = QString("%1").arg(serial & 0xFF, 2, 16, QChar('0')).toUpper() + cardBits;
    return QString::number(HexStrToInt64(hex));
}

TZvItriumDrv::TZvItriumDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, "nvarchar(50)"}) {}

QString TZvItriumDrv::CountQuery() const {
    return kCount;
}

QString TZvItriumDrv::CountText(const SqlResult& r) const {
    return QString::number(r.rows.size());
}

QStringList TZvItriumDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvItriumDrv::CreateTriggers() const {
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
    PORTRET = row.bytes("photo");
    // A card number of 0 is no card.
    return IDENTIFIER != "0";
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(ItriumDrv, zv::TFdDriverType::FdItrium, zv::AcsDriverFactory<zv::TZvItriumDrv>())
