// The files the program keeps beside its settings and reads back at start-up,
// as a crash, a full disk or a hand may have left them: the record of the
// refills owed to terminals and the terminal list kept for an outage. The
// first byte chooses the file; the rest is its content. Whatever it holds,
// reading it names the damage or takes what is sound, and what is read is
// then used as the window and the worker use it.
#include "ApplyConnect.h"
#include "KeptTerminals.h"
#include "Logger.h"
#include "OwedRefills.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace {

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool owed = data[0] % 2 == 0;
    const QString file = Folder().filePath(owed ? QStringLiteral("RefillsOwed.json") : QStringLiteral("Terminals.json"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    zv::TLogger log(Folder().filePath(QStringLiteral("log")));
    if (owed) {
        zv::TOwedRefills refills(file, &log);
        const QStringList listed = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")};
        const auto read = refills.All();
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            (void)refills.CellText(it.key());
        refills.Listed(listed);
        for (const QString& ip : listed) {
            (void)refills.State(ip);
            (void)refills.CellText(ip);
        }
        (void)refills.StatusText(std::chrono::seconds(8));
    } else {
        zv::TKeptTerminals kept(file, log);
        zv::TIntegrationSettings s;
        s.DriverType = zv::TFdDriverType::FdPerco;
        s.Server = QStringLiteral("acs");
        s.Database = QStringLiteral("db");
        for (const QString& line : kept.For(s))
            (void)zv::DriverFromLine(line);
    }
    return 0;
}
