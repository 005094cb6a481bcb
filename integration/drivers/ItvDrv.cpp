#include "ItvDrv.h"

#include "AcsDriverRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <vector>

namespace zv {

namespace {

// ---- the schema's own statements ----

// Who qualifies: a card, neither lost nor locked (a NULL flag qualifies nobody).
const char* const kQualifies = "facility_code<>'' and card<>'' and card_loss<>1 and is_locked<>1";

const QString kCount = SqlLines({"select count(*) as n from OBJ_PERSON", "where"}) + ' ' + kQualifies;

const QString kSyncInsert =
    SqlLines({"INSERT INTO _KeysState (AcsKey,Driver,State)", "SELECT id, :drv, 1 FROM OBJ_PERSON", "where"}) + ' ' +
    kQualifies;

// A queued person who no longer qualifies gives no row and is skipped, as the
// refill leaves it out: a change queued after a lock never brings it back.
const QString kPerson =
    SqlLines({"select id, name ,surname,patronymic, facility_code,card from OBJ_PERSON", "Where id=:key and"}) + ' ' +
    kQualifies;

// InsPers is the insert trigger of an earlier version: UpdPers took it over.
const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER UpdPers"),
    QStringLiteral("DROP TRIGGER InsPers"),
    QStringLiteral("DROP TRIGGER DelDrv"),
    QStringLiteral("DROP TRIGGER DelPers"),
};

// ---- triggers: every person row inserted, changed or deleted is renewed ----

// Everything the refill and the hand-out read of a person; the photo is a
// file, which no trigger sees.
const QStringList kRead = {"id", "name", "surname", "patronymic", "facility_code", "card", "card_loss", "is_locked"};

const QString kUpdPers =
    MsSqlRenewalTrigger("CREATE TRIGGER UpdPers ON OBJ_PERSON", "INSERT, UPDATE", kRead, MsSqlChangedKeys("ID"));

const QString kDelPers =
    MsSqlRenewalTrigger("CREATE TRIGGER DelPers ON OBJ_PERSON", "DELETE", {}, MsSqlChangedKeys("ID"));

const char* const kPhotoExtensions[] = {".bmp", ".jpg", ".jpeg", ".png"};

int ToInt32(const QString& text) {
    const qint64 v = AcsTextToInt64(text);
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        throw EAcsDataError("не 32-битное число: " + text);
    return static_cast<int>(v);
}

}  // namespace

QString ItvCardNumber(const QString& facility, const QString& card) {
    const qint64 f = ToInt32(facility);
    const qint64 c = ToInt32(card);
    return QString::number(f * 65536 + c);
}

QString ItvPhotoFile(const QString& dir, const QString& id) {
    if (dir.isEmpty())
        return {};
    // Folders copied from Windows shares carry "15.JPG" as often as "15.jpg": each
    // extension is tried in every letter case, its own spelling first. A few
    // dozen look-ups at most, whatever the folder holds.
    static const std::vector<QStringList> spellings = [] {
        std::vector<QStringList> all;
        for (const char* ext : kPhotoExtensions) {
            const QString lower = QLatin1String(ext);
            QStringList variants{lower, lower.toUpper()};
            const int letters = int(lower.size()) - 1;  // after the dot
            for (int mask = 1; mask < (1 << letters) - 1; ++mask) {
                QString v = lower;
                for (int i = 0; i < letters; ++i) {
                    if (mask & (1 << i))
                        v[i + 1] = v[i + 1].toUpper();
                }
                variants << v;
            }
            all.push_back(variants);
        }
        return all;
    }();
    const QDir folder(dir);
    for (const QStringList& variants : spellings) {
        for (const QString& ext : variants) {
            const QString path = folder.filePath(id + ext);
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return {};
}

TZvItvDrv::TZvItvDrv(SqlSession& connection) : TZvMsSqlAcsDriver(connection, "int") {}

QString TZvItvDrv::CountQuery() const {
    return kCount;
}

QStringList TZvItvDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvItvDrv::CreateTriggers() const {
    return {kUpdPers, DelDrvTrigger(), kDelPers};
}

QString TZvItvDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvItvDrv::PersonQuery() const {
    return kPerson;
}

bool TZvItvDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                             QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("surname"), row.text("name"), row.text("patronymic"));
    IDENTIFIER = ItvCardNumber(row.text("facility_code"), row.text("card"));
    // The id names a file: only a whole number may, never a path of its own.
    const QString path = ItvPhotoFile(PhotoDir(), QString::number(row.int64("id")));
    // Without a file nothing is handed out, whatever the caller's array held.
    PORTRET.clear();
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        PORTRET = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EAcsDataError("файл фото не читается: " + path + " (" + file.errorString() + ")");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(ItvDrv, zv::TFdDriverType::FdItv, zv::AcsDriverFactory<zv::TZvItvDrv>())
