/*
 * Holds the engine-independent parts of a session: SqlValue conversions, the connection's code
 * page, per-family transaction statements, ping, and a duplicated socket through which the
 * connection can be cut or watched. applyOptional sends optional session settings. It keeps a
 * program-wide record, per family and server, of those a server refused, so later sessions skip
 * them and the user is told only once. SqlOpen reads the driver name and the Key=Value extras into
 * an SqlEngineConfig and passes it to the opener for that engine.
 */
#include "SqlSession.h"

#include "SqlEngines.h"
#include "SqlFault.h"
#include "Win1251Codec.h"

#include <QLocale>

#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv {

bool SqlIsNull(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

QString SqlToText(const SqlValue& v)
{
    if (const auto* i = std::get_if<qint64>(&v))
        return QString::number(*i);
    // Uses the shortest text that reads back to the same double, so 0.1 gives "0.1".
    if (const auto* d = std::get_if<double>(&v))
        return QString::number(*d, 'g', QLocale::FloatingPointShortest);
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    // Latin-1 maps each byte to one character, so no byte is dropped.
    if (const auto* b = std::get_if<QByteArray>(&v))
        return QString::fromLatin1(*b);
    return QString();
}

// A double counts only when whole and within range: 3.0 gives 3 and 3.5 throws. Text is trimmed
// first, so " 42 " gives 42. A blob or NULL always throws.
qint64 SqlToInt64(const SqlValue& v)
{
    if (const auto* i = std::get_if<qint64>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<qint64>(*d);
    } else if (const auto* s = std::get_if<QString>(&v)) {
        bool ok = false;
        const qint64 n = s->trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    // The value appears through SqlToText, so a NULL shows as empty quotes.
    throw SqlError(QStringLiteral("The value \"%1\" is not a whole number").arg(SqlToText(v)));
}

QByteArray SqlToBytes(const SqlValue& v)
{
    if (const auto* b = std::get_if<QByteArray>(&v))
        return *b;
    // Everything but a blob goes through SqlToText, so NULL gives empty bytes and 7 gives "7".
    return SqlToText(v).toUtf8();
}

int SqlResult::column(const QString& name) const
{
    // When two columns differ only in case, the first one wins.
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString SqlDecode(const QByteArray& bytes, SqlTextEncoding encoding)
{
    return encoding == SqlTextEncoding::Win1251 ? Win1251Codec::decode(bytes) : QString::fromUtf8(bytes);
}

QByteArray SqlEncode(const QString& text, SqlTextEncoding encoding)
{
    return encoding == SqlTextEncoding::Win1251 ? Win1251Codec::encode(text) : text.toUtf8();
}

QString SqlSessionBase::decode(const QByteArray& bytes) const { return SqlDecode(bytes, encoding_); }
QByteArray SqlSessionBase::encode(const QString& text) const { return SqlEncode(text, encoding_); }

bool SqlSessionBase::canHoldText(const QString& text) const
{
    // True only when encoding and decoding back gives the same text; anything the code page loses
    // makes it false.
    return decode(encode(text)) == text;
}

void SqlSessionBase::begin()
{
    // MS SQL and MySQL have their own spelling; every other family gets plain BEGIN.
    switch (family_) {
    case SqlFamily::MsSql:
        exec(QStringLiteral("BEGIN TRANSACTION"));
        break;
    case SqlFamily::MySql:
        exec(QStringLiteral("START TRANSACTION"));
        break;
    default:
        exec(QStringLiteral("BEGIN"));
    }
}

void SqlSessionBase::commit()
{
    exec(family_ == SqlFamily::MsSql ? QStringLiteral("COMMIT TRANSACTION") : QStringLiteral("COMMIT"));
}

void SqlSessionBase::rollback()
{
    exec(family_ == SqlFamily::MsSql ? QStringLiteral("ROLLBACK TRANSACTION") : QStringLiteral("ROLLBACK"));
}

SqlSessionBase::~SqlSessionBase()
{
    // Only the duplicate made through adoptSocket is closed here; the library's own descriptor is
    // not touched.
    if (pinned_ >= 0)
        ::close(pinned_);
}

int SqlSessionBase::pinSocket(int libraryFd)
{
    // F_DUPFD_CLOEXEC gives a second descriptor on the same socket, closed across exec. A negative
    // library descriptor, or a failed fcntl returning -1, leaves pinned_ at -1.
    return adoptSocket(libraryFd >= 0 ? fcntl(libraryFd, F_DUPFD_CLOEXEC, 0) : -1);
}

int SqlSessionBase::adoptSocket(int duplicate)
{
    pinned_ = duplicate;
    // shutdown acts on the socket rather than the descriptor, so it also ends what the library
    // reads and writes through its own descriptor.
    cutConnection_ = [fd = pinned_] { ::shutdown(fd, SHUT_RDWR); };
    quietMs_ = [fd = pinned_] { return SocketQuietMs(fd); };
    return pinned_;
}

bool SqlSessionBase::ping()
{
    // Firebird needs a FROM, so it reads its one-row system table. Any SqlError within the 5000 ms
    // bound, SqlNoAnswer included, counts as not alive.
    const QString probe = family_ == SqlFamily::Firebird ? QStringLiteral("SELECT 1 FROM RDB$DATABASE")
                                                         : QStringLiteral("SELECT 1");
    try {
        exec(probe, {}, 5000);
        return true;
    } catch (const SqlError&) {
        return false;
    }
}

bool SqlSessionBase::isDuplicateKey(const SqlError& e) const
{
    return SqlDuplicateKey(family_, e);
}

QStringList SqlSessionBase::takeNotices()
{
    // Hands over the notices gathered so far and empties the list, so each is reported once.
    return std::exchange(notices_, QStringList());
}

namespace {

// The optional settings each server refused, by family and server, for as
// long as the program runs.
struct TRefusedSettings {
    std::mutex lock;
    // The key is the family and server name; the set holds the names of the settings that server
    // refused.
    std::map<std::pair<SqlFamily, QString>, std::set<QByteArray>> refused;

    static TRefusedSettings& Instance()
    {
        // A function-local static is built once even across threads; the mutex guards the map
        // after that.
        static TRefusedSettings all;
        return all;
    }
};

}  // namespace

// Returns true only when every given setting was applied, none of them skipped for an earlier
// refusal.
bool SqlSessionBase::applyOptional(const TOptionalSettings& settings,
                                   const std::function<QByteArray(const TOptionalSettings&)>& statement,
                                   const std::function<void(const QByteArray&)>& run)
{
    TRefusedSettings& all = TRefusedSettings::Instance();
    const auto server = std::make_pair(family_, server_);
    TOptionalSettings left;
    {
        std::lock_guard l(all.lock);
        // operator[] creates an empty set for a server not seen yet, under the lock.
        const std::set<QByteArray>& refused = all.refused[server];
        for (const TOptionalSetting& s : settings)
            if (refused.count(s.name) == 0)
                left.push_back(s);
    }
    // The server's refusal of a statement; a failure that may pass (the
    // connection lost, a lock, a time-out) is no refusal and goes on.
    const auto refusal = [&](const TOptionalSettings& some) -> std::optional<SqlError> {
        try {
            run(statement(some));
            return std::nullopt;
        } catch (const SqlNoAnswer&) {
            // Rethrown before the SqlError handler, which would otherwise catch it as its base
            // class.
            throw;
        } catch (const SqlError& e) {
            if (SqlFaultPasses(SqlFaultOf(family_, e)))
                throw;
            return e;
        }
    };
    // Starts false when any setting was skipped for an earlier refusal.
    bool applied = left.size() == settings.size();
    // All at once, as a server mostly takes them all.
    if (left.empty() || (left.size() > 1 && !refusal(left)))
        return applied;
    for (const TOptionalSetting& s : left) {
        const std::optional<SqlError> refused = refusal({s});
        if (!refused)
            continue;
        applied = false;
        bool first = false;
        {
            std::lock_guard l(all.lock);
            // insert reports true only for the first to record the name, so the notice appears
            // once per server for the whole program, in that session's notices.
            first = all.refused[server].insert(s.name).second;
        }
        if (first)
            notices_ << QStringLiteral("Сервер БД %1 отклонил настройку сеанса %2 = %3, сеансы с ним работают без неё: %4")
                            .arg(server_, QString::fromLatin1(s.name), QString::fromLatin1(s.value), refused->text());
    }
    return applied;
}

namespace {

// "Key=Value" of the kind's extra parameters, the key in any letter case.
QString extraValue(const QStringList& extra, const QString& key)
{
    for (const QString& item : extra) {
        const qsizetype eq = item.indexOf('=');
        // Keys are trimmed and compared without case; the first match wins, and an item starting
        // with "=" never matches.
        if (eq > 0 && item.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return item.mid(eq + 1).trimmed();
    }
    return QString();
}

int extraNumber(const QStringList& extra, const QString& key, int fallback)
{
    bool ok = false;
    // A missing or non-numeric value gives the fallback: "Port=abc" gives 0 here.
    const int n = extraValue(extra, key).toInt(&ok);
    return ok ? n : fallback;
}

bool isAccessFile(const QString& path)
{
    return path.endsWith(QLatin1String(".accdb"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive);
}

}  // namespace

std::unique_ptr<SqlSession> SqlOpen(const SqlConnectParams& p)
{
    // A peer that goes away while we write must cost an error, not the process.
    static std::once_flag sigpipeOnce;
    // call_once sets the handler only on the first SqlOpen, even when threads race.
    std::call_once(sigpipeOnce, [] { std::signal(SIGPIPE, SIG_IGN); });

    SqlEngineConfig c;
    c.host = extraValue(p.extra, QStringLiteral("Server"));
    c.port = extraNumber(p.extra, QStringLiteral("Port"), 0);
    c.database = p.database;
    c.userName = p.userName;
    c.password = p.password;
    c.userSet = p.userSet;
    c.charset = extraValue(p.extra, QStringLiteral("CharacterSet"));
    c.loginTimeoutSec = extraNumber(p.extra, QStringLiteral("LoginTimeout"), 0);
    // Without an SQLDialect item the dialect is 3.
    c.sqlDialect = extraNumber(p.extra, QStringLiteral("SQLDialect"), 3);
    c.commandTimeoutMs = p.commandTimeoutMs;
    c.answerGraceMs = p.answerGraceMs;

    // Driver names are trimmed and compared without case; an unknown one throws, named as it was
    // given.
    const QString driver = p.driverName.trimmed();
    if (driver.compare(QLatin1String("FB"), Qt::CaseInsensitive) == 0)
        return SqlOpenFirebird(c);
    if (driver.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0)
        return SqlOpenMySql(c);
    if (driver.compare(QLatin1String("PG"), Qt::CaseInsensitive) == 0)
        return SqlOpenPostgreSql(c);
    if (driver.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) == 0)
        return SqlOpenMsSql(c);
    if (driver.compare(QLatin1String("MSAcc"), Qt::CaseInsensitive) == 0) {
        // Only an .accdb or .mdb path is refused; any other MSAcc database opens as an SQLite
        // file.
        if (isAccessFile(p.database)) {
            throw SqlError(QStringLiteral(
                               "Файл Microsoft Access \"%1\" не поддерживается: на этой системе нет драйвера "
                               "MS Access. Укажите файл SQLite, например ZvFace.db. / No MS Access driver on this "
                               "system for \"%1\": use an SQLite file such as ZvFace.db.")
                               .arg(p.database));
        }
        return SqlOpenSqlite(c);
    }
    throw SqlError(QStringLiteral("Unknown database driver \"%1\"").arg(p.driverName));
}

}  // namespace zv
