// The Bolid code jobs on the recording SQL Server session: what each job reads,
// what it writes for every card row, and how it ends on a failure.
#include "BolidDrv.h"
#include "Win1251Codec.h"
#include "ZvFaceIntegrationDriver.h"

#include "ErrorEvents.h"
#include "SqlServerDrivers.h"

using namespace zv;
using namespace zv::testing;

namespace {

// Turns a hex literal into the text the session returns for a stored code, which is the bytes read
// as Windows-1251. The Card rows and the expected write parameters are built from it.
QString Stored(const char* hex) {
    return Win1251Codec::decode(QByteArray::fromHex(hex));
}

// The one-byte and the eight-byte zero codes in the session's text form. Job 0's select counts a
// CodePAdd equal to either of them as no additional code.
const QString kZero1 = QString::fromUtf16(u"\u044E\u0001");
const QString kZero8 = QString::fromUtf16(u"\u0008\u044E\u0001\u044E\u0001\u044E\u0001\u044E\u0001\u044E\u0001"
                                          u"\u044E\u0001\u044E\u0001\u044E\u0001");

// Statements told by their role: the reads and writes of the card table.
const QString kReadLastId = "max(id)";
// Answers are keyed by a fragment of the statement. This fragment matches only job 2's read of id
// and CodeP, and not the full select of jobs 0 and 1.
const QString kReadMainCodes = "CodeP from pMark";

// The first word of every statement, in order.
QStringList Verbs(const FakeSqlSession& s) {
    // Cutting at the first space and then at the first newline keeps a verb that a line break
    // ends. Lowercasing lets "Update pMark" and "update pMark" count as the same verb.
    QStringList verbs;
    for (const QString& sql : s.statements())
        verbs << sql.section(' ', 0, 0).section('\n', 0, 0).toLower();
    return verbs;
}

// kGoodThreeBytes is what every job writes for kGoodCode, in stored form: the first five bytes
// kept, the next three cleared and escaped, and a new CRC last.
const QString kGoodCode = "080111223344556675";
const QString kGoodThreeBytes = "0801112233FE01FE01FE01EA";

// A main-card row of "select * from pMark".
std::vector<SqlValue> Card(qint64 id, SqlValue config, const QString& codeHex, const QString& owner,
                           SqlValue start = QString("2024-01-01 08:00:00.000"),
                           SqlValue finish = QString("2030-12-31 23:59:59.1234567"), SqlValue status = qint64(1),
                           SqlValue workstation = QString("ARM-1")) {
    // The values follow the Cards column order. Owner is 900 + id, so an insert's owner shows
    // which card it came from (940 for card 40). GrStatus 0, GroupID 3 and OperatorID 2 are the
    // same on every card.
    return {id,          qint64(4),     SqlValue(),         std::move(config),  Stored(codeHex.toLatin1()),
            SqlValue(),  std::move(status), qint64(900 + id), owner,        qint64(0),
            qint64(3),   std::move(start), std::move(finish), SqlValue(),   SqlValue(),
            SqlValue(),  qint64(2),     std::move(workstation), SqlValue()};
}

SqlResult Cards(std::vector<std::vector<SqlValue>> rows) {
    return Rows({"id", "Gtype", "GTypeCodeAdd", "Config", "CodeP", "CodePAdd", "Status", "Owner", "OwnerName",
                 "GrStatus", "GroupID", "Start", "Finish", "IndexForContactId", "Comment", "Login", "OperatorID",
                 "Workstation", "fingertemplate"},
                std::move(rows));
}

std::unique_ptr<TZvAcsDriver> Bolid(SqlSession& s) {
    return MakeDriver(TFdDriverType::FdBolid, s);
}

// Every statement of a job, its select included, must be run with a 10000 ms timeout.
void ExpectAllWithJobTimeOut(const FakeSqlSession& s) {
    for (const auto& c : s.calls())
        EXPECT_EQ(c.timeoutMs, 10000) << c.sql.toStdString();
}

// A session whose connection is gone as soon as a statement fails.
class TDyingSession : public FakeSqlSession {
public:
    // With ping false, job 2 takes a failed update as a lost connection and throws, instead of
    // skipping the row.
    bool ping() override { return false; }
};

}  // namespace

// ---- job 0: an additional code in the same row ----

TEST(BolidAddCode, AdditionalCodeForEveryMainCardWithoutOne) {
    FakeSqlSession s;
    // Cards 13 (first byte 07) and 14 (empty code) get no update, so six cards give one select and
    // four updates.
    s.answer("select * from pMark", Cards({Card(10, qint64(0), kGoodCode, "Abc"),
                                           Card(11, qint64(0x7FFFFFFF), kGoodCode, "Abd"),
                                           Card(12, qint64(-1), kGoodCode, "Abe"),
                                           Card(13, qint64(0), "070111223344556675", "Abf"),  // not a code: left alone
                                           Card(14, qint64(0), "", "Abg"),
                                           Card(15, SqlValue(), "0801FE032233445566AF", "Abh")}));
    auto d = Bolid(s);
    // AddCode returns true once every card of the job has been handled.
    ASSERT_TRUE(d->AddCode(0));
    const auto calls = s.calls();
    EXPECT_EQ(Verbs(s), QStringList({"select", "update", "update", "update", "update"}));
    // Main cards without a real additional code: none, or one of the two zero codes.
    EXPECT_TRUE(calls[0].sql.contains("(Gtype=4) and ((CodePAdd is null) or (CodePAdd='" + kZero1 +
                                      "') or (CodePAdd='" + kZero8 + "'))"))
        << calls[0].sql.toStdString();
    const QString three = Stored(kGoodThreeBytes.toLatin1());
    // Each update's parameters are the additional type "3", the new Config, the three-byte code
    // and the card id. The Config keeps every byte but the second-highest, which becomes 01: 0 and
    // null give 0x00010000 = 65536, 0x7FFFFFFF gives 0x7F01FFFF, and -1 gives 0xFF01FFFF.
    EXPECT_EQ(calls[1].params, (std::vector<SqlValue>{QString("3"), QString("65536"), three, qint64(10)}));
    EXPECT_EQ(calls[2].params, (std::vector<SqlValue>{QString("3"), QString::number(0x7F01FFFF), three, qint64(11)}));
    EXPECT_EQ(calls[3].params, (std::vector<SqlValue>{QString("3"), QString::number(qint32(0xFF01FFFFu)), three,
                                                       qint64(12)}));
    // An escaped main code stays escaped in the additional code written for it.
    EXPECT_EQ(calls[4].params, (std::vector<SqlValue>{QString("3"), QString("65536"),
                                                       Stored("0801FE032233FE01FE01FE0130"), qint64(15)}));
    ExpectAllWithJobTimeOut(s);
}

TEST(BolidAddCode, FirstFailingWriteEndsTheJob) {
    FakeSqlSession s;
    s.answer("select * from pMark", Cards({Card(10, qint64(0), kGoodCode, "Abc"), Card(11, qint64(0), kGoodCode, "Abd")}));
    // Every update fails, and job 0 lets the first SqlError out, so card 11 is never written.
    s.fail("update pMark", SqlError("The UPDATE permission was denied", 229));
    auto d = Bolid(s);
    EXPECT_THROW(d->AddCode(0), SqlError);
    EXPECT_EQ(Verbs(s), QStringList({"select", "update"}));
}

// ---- job 1: an additional card in a new row ----

TEST(BolidAddCode, AdditionalCardAsANewRowFromTheLargestIdOn) {
    // 30 and 29 characters sit on either side of the length limit for the "_" suffix.
    const QString name30 = QString("Ж").repeated(30);
    const QString name29 = QString("Ж").repeated(29);
    FakeSqlSession s;
    // The largest id is 500, so new rows take ids from 501 on.
    s.answer(kReadLastId, Rows({"n"}, {{qint64(500)}}));
    s.answer("select * from pMark",
             Cards({Card(40, qint64(7), kGoodCode, "Abc"),
                    Card(41, qint64(0), "070111223344556675", "Abd"),  // left alone: takes no id
                    Card(42, qint64(8), kGoodCode, "Def", SqlValue(), QString("2031-01-01"), SqlValue(), SqlValue()),
                    Card(43, qint64(0), kGoodCode, name30), Card(44, qint64(0), kGoodCode, name29)}));
    auto d = Bolid(s);
    ASSERT_TRUE(d->AddCode(1));
    // The largest id is read first and the cards second. Card 41 is skipped and takes no id, so
    // four inserts get ids 501 to 504.
    EXPECT_EQ(Verbs(s), QStringList({"select", "select", "insert", "insert", "insert", "insert"}));
    EXPECT_TRUE(s.statements()[0].contains(kReadLastId));
    const auto calls = s.calls();
    const QString three = Stored(kGoodThreeBytes.toLatin1());
    // An insert copies the main card's Config, status, owner, GrStatus, GroupID, OperatorID and
    // workstation, and writes the three-byte code and the name with "_" added. The dates are
    // rewritten with a T and at most three fraction digits, so ".1234567" becomes ".123".
    EXPECT_EQ(calls[2].params,
              (std::vector<SqlValue>{qint64(501), qint64(7), three, qint64(1), qint64(940), QString("Abc_"), qint64(0),
                                     qint64(3), QString("2024-01-01T08:00:00.000"), QString("2030-12-31T23:59:59.123"),
                                     qint64(2), QString("ARM-1")}));
    // What the main card leaves empty stays empty on the new one.
    EXPECT_EQ(calls[3].params,
              (std::vector<SqlValue>{qint64(502), qint64(8), three, SqlValue(), qint64(942), QString("Def_"), qint64(0),
                                     qint64(3), SqlValue(), QString("2031-01-01T00:00:00"), qint64(2), SqlValue()}));
    EXPECT_EQ(calls[4].params[0], SqlValue(qint64(503)));
    EXPECT_EQ(calls[4].params[5], SqlValue(name30));  // the "_" does not fit
    EXPECT_EQ(calls[5].params[5], SqlValue(name29 + "_"));
    ExpectAllWithJobTimeOut(s);
}

TEST(BolidAddCode, AdditionalCardRefusesADateItCannotRead) {
    FakeSqlSession s;
    // A start of "31.12.2030" is not in the form the driver reads.
    s.answer("select * from pMark", Cards({Card(40, qint64(7), kGoodCode, "Abc", QString("31.12.2030"))}));
    auto d = Bolid(s);
    EXPECT_THROW(d->AddCode(1), EAcsDataError);
    // The error comes after both selects and before any insert, so nothing is written.
    EXPECT_EQ(Verbs(s), QStringList({"select", "select"}));
}

// ---- job 2: main codes normalised in place ----

TEST(BolidAddCode, NormaliseSkipsARowTheAcsRefuses) {
    FakeSqlSession s;
    s.answer(kReadMainCodes, Rows({"id", "CodeP"}, {{qint64(1), Stored(kGoodCode.toLatin1())},
                                                    {qint64(2), Stored("07")},
                                                    {qint64(3), Stored("0801FE032233445566AF")}}));
    // One update is refused with a truncation error. The connection still answers ping, so the job
    // goes on to the next row and still returns true.
    s.fail("Update pMark", SqlError("String or binary data would be truncated", 8152), 1);
    auto d = Bolid(s);
    ASSERT_TRUE(d->AddCode(2));
    const auto calls = s.calls();
    EXPECT_EQ(Verbs(s), QStringList({"select", "update", "update"}));
    // Job 2 rewrites only CodeP, by id. Row 2's "07" is no code and gets no update.
    EXPECT_EQ(calls[1].params, (std::vector<SqlValue>{Stored(kGoodThreeBytes.toLatin1()), qint64(1)}));
    EXPECT_EQ(calls[2].params, (std::vector<SqlValue>{Stored("0801FE032233FE01FE01FE0130"), qint64(3)}));
    ExpectAllWithJobTimeOut(s);
}

TEST(BolidAddCode, NormaliseFailsWhenTheConnectionIsGone) {
    TDyingSession s;
    s.answer(kReadMainCodes, Rows({"id", "CodeP"}, {{qint64(1), Stored(kGoodCode.toLatin1())},
                                                    {qint64(2), Stored(kGoodCode.toLatin1())}}));
    // A communication-link error (SQLSTATE 08S01) on a session whose ping fails.
    s.fail("Update pMark", SqlError("Communication link failure", 0, "08S01"));
    auto d = Bolid(s);
    EXPECT_THROW(d->AddCode(2), SqlError);
    // Only the select and the first update run, so the second card is never tried.
    EXPECT_EQ(s.statements().size(), 2);
}

TEST(BolidAddCode, UnknownJobDoesNothing) {
    FakeSqlSession s;
    auto d = Bolid(s);
    // Only the jobs 0, 1 and 2 are known; any other number returns false and runs nothing.
    EXPECT_FALSE(d->AddCode(3));
    EXPECT_FALSE(d->AddCode(-1));
    EXPECT_TRUE(s.calls().empty());
}

// ---- through the integration object ----

TEST(BolidAddCode, RunsBetweenDroppingAndRenewingTheTriggers) {
    FakeSqlOpener opener;
    TZvFaceIntegrationDriver obj(TFdDriverType::FdBolid, opener.opener());
    TErrorEvents events;
    obj.SetOnError(events.Recorder());
    QString msg;
    bool need = false;
    // The new session has no answer for the count yet: the check fails, the driver stays.
    obj.CheckBd("srv", "db", "", "user", "pw", msg, need);
    ASSERT_TRUE(obj.HasDriver());
    // The events of the failed check are cleared, so the later empty check concerns the job alone.
    events.clear();
    FakeSqlSession& s = opener.last();
    s.answer(kReadMainCodes, Rows({"id", "CodeP"}, {{qint64(1), Stored(kGoodCode.toLatin1())}}));
    // A single trigger, UpdCard, is listed, so the clearing drops it.
    s.answer("from sys.triggers", Rows({"name", "definition"}, {{QString("UpdCard"), QString()}}));
    // Counting from here leaves out the statements CheckBd ran.
    const qsizetype before = s.statements().size();
    ASSERT_TRUE(obj.BolidAddCode(2));
    EXPECT_TRUE(events.empty());
    const QStringList run = s.statements().mid(before);
    ASSERT_GE(run.size(), 8);
    // The triggers go as a renewal drops them (in a transaction that yields to
    // the ACS's, the session's settings given back), the job runs, then the
    // triggers come back, in one transaction.
    qsizetype job = 0;
    // The job's read of the main codes marks where the trigger clearing ends.
    while (job < run.size() && !run[job].contains(kReadMainCodes))
        ++job;
    ASSERT_LT(job + 1, run.size());
    const QStringList clear = run.mid(0, job);
    EXPECT_TRUE(clear.contains("DROP TRIGGER UpdCard")) << clear.join(" | ").toStdString();
    EXPECT_EQ(clear.mid(clear.size() - 3),
              QStringList({"COMMIT TRANSACTION", "SET LOCK_TIMEOUT -1", "SET DEADLOCK_PRIORITY NORMAL"}));
    // With one card, the job's only update comes right after its read.
    EXPECT_TRUE(run[job + 1].startsWith("Update pMark"));
    // Then the session's lock settings come back.
    ASSERT_EQ(run.mid(run.size() - 2), QStringList({"SET LOCK_TIMEOUT -1", "SET DEADLOCK_PRIORITY NORMAL"}));
    EXPECT_EQ(run[run.size() - 3], "COMMIT TRANSACTION");
    // DelDrv is the last trigger created, just before the closing commit.
    EXPECT_TRUE(run[run.size() - 4].startsWith("CREATE TRIGGER DelDrv")) << run[run.size() - 4].toStdString();
}
