// The synchronisation worker at full load: 200 queued persons with 2-megapixel
// photos, uploaded to ten simulated terminals that each take 300 ms to answer,
// as a real terminal takes to register a face.
//
//   BM_WorkerSync/<db>/1   one terminal at a time
//   BM_WorkerSync/<db>/8   the worker's pool: up to 8 terminals at once
//     with the queue on the Sigur MariaDB fixture (db 0) and on the PERCo
//     Firebird fixture (db 1)
//   BM_QueueReadDelete/<db> the database's share: ProcessGetRec + ProcessDelRec
//   BM_PhotoPrepare        the photo's share: shrinking to 1400 px and the Base64 text
//   BM_TerminalUpload      the terminal's share: PersonCreate + FaceFromBytes of a
//                          prepared photo, answered at once
//
// changes_per_s counts persons x terminals delivered per second. A run ends when
// every terminal holds every person, or after ZV_BENCH_WINDOW_S seconds (default
// 90; one at a time, a whole run would take over 20 minutes), which the rate
// allows for. The database calls are serialised, so the pool's rate is bounded by
// 1 / the database's share of a change (BM_QueueReadDelete). Needs the test
// MariaDB and Firebird servers and the loopback addresses 127.0.0.41 to
// 127.0.0.50 free at port 8090.
#include "Logger.h"
#include "PercoFixture.h"
#include "PhotoPrep.h"
#include "SigurFixture.h"
#include "SyncWorker.h"
#include "TerminalSim.h"
#include "TestPictures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kPersons = 200;
constexpr int kTerminals = 10;
constexpr int kAnswerDelayMs = 300;
int WindowSeconds() {
    const char* v = std::getenv("ZV_BENCH_WINDOW_S");
    const int s = v ? std::atoi(v) : 0;
    return s > 0 ? s : 90;
}

// One ACS database holding the persons, with its service objects and the terminals.
struct Acs {
    const char* name;
    TIntegrationSettings settings;
};

// What the benchmarks share, built once: the photos, the terminals, the two
// databases with the same persons.
struct World {
    std::vector<QByteArray> photos;
    QStringList ips;
    std::vector<std::unique_ptr<sim::TerminalSim>> terminals;
    QTemporaryDir logs;
    std::unique_ptr<TLogger> log;
    std::unique_ptr<TSigurFixture> sigur;
    std::unique_ptr<TPercoFixture> perco;
    std::vector<Acs> acs;  // Sigur on MariaDB, PERCo on Firebird
    QString error;

    static World& Get() {
        static World w;
        return w;
    }

    std::shared_ptr<TZvFaceIntegrationDriver> Connect(const TIntegrationSettings& s) {
        auto integr = s.NewIntegration(
            [this](const QString& ip, const QString& code, const QString& text) { log->LogDbError(ip, code, text); },
            SqlOpen);
        QString msg;
        bool need = false;
        if (!s.CheckBd(*integr, msg, need))
            return nullptr;
        return integr;
    }

    void SetAnswerDelay(int ms) {
        for (auto& t : terminals) {
            t->SetSlowMs(ms);
            t->SetFault(ms > 0 ? sim::SimFault::Slow : sim::SimFault::None);
        }
    }

    size_t Delivered() const {
        size_t n = 0;
        for (const auto& t : terminals)
            n += t->FaceCount();
        return n;
    }

private:
    World() {
        for (int i = 0; i < kPersons; ++i)
            photos.push_back(test::CameraJpeg({1600, 1200}, quint32(i + 1), 4, 88));
        for (int i = 0; i < kTerminals; ++i) {
            const QString ip = QStringLiteral("127.0.0.%1").arg(41 + i);
            sim::SimOptions o;
            o.ip = ip.toStdString();
            o.port = 8090;
            auto t = std::make_unique<sim::TerminalSim>(o);
            if (!t->Start()) {
                error = "cannot listen on " + ip + ":8090";
                return;
            }
            ips << ip;
            terminals.push_back(std::move(t));
        }
        log = std::make_unique<TLogger>(logs.path());

        QString why;
        sigur = TSigurFixture::Create(false, &why);
        perco = TPercoFixture::Create(TPercoSchema::PortraitTable, false, &why);
        if (!sigur || !perco) {
            error = "test database server: " + why;
            return;
        }
        // The fixture holds only the columns the driver reads; the ACS's own photo
        // table is keyed by the person, so that a photo is found without a scan.
        sigur->Exec("CREATE INDEX photo_person ON photo (ID)");
        for (int i = 0; i < kPersons; ++i) {
            TSigurPerson s;
            s.id = 1000 + i;
            s.name = QStringLiteral("Сотрудник %1").arg(i);
            s.codeKey = QByteArray::fromHex(QByteArray::number(0x100000 + i, 16));
            s.photo = photos[size_t(i)];
            sigur->AddPerson(s);
            TPercoPerson p;
            p.id = 100000 + i;
            p.shortFio = s.name;
            p.cards = {{QString::number(500000 + i), 0}};
            p.portrait = photos[size_t(i)];
            perco->AddPerson(p);
        }
        acs = {{"MariaDB", Settings(*sigur)}, {"Firebird", Settings(*perco)}};
        for (const Acs& a : acs) {
            const auto integr = Connect(a.settings);
            if (!integr || !integr->BDConfig()) {
                error = QStringLiteral("cannot install the service objects on ") + a.name;
                return;
            }
            for (const QString& ip : ips)
                if (!integr->AddDriver(ip))
                    error = QStringLiteral("cannot add the terminals on ") + a.name;
        }
    }

    template <class Fixture>
    static TIntegrationSettings Settings(const Fixture& db) {
        TIntegrationSettings s;
        s.DriverType = db.DriverType();
        s.Server = db.Server();
        s.Database = db.Database();
        s.UserName = db.UserName();
        s.Password = db.Password();
        s.WigType = 1;
        return s;
    }
};

#define WORLD_OR_SKIP(w)                                   \
    World& w = World::Get();                               \
    if (!w.error.isEmpty()) {                              \
        state.SkipWithError(w.error.toStdString().c_str()); \
        return;                                            \
    }

void ClearTerminal(const QString& ip) {
    TZvFaceDriver c(8000);
    c.SetDrviverIp(ip);
    c.PersonDelete(QString());
}

// changes_per_s by database and pool width, for the comparison printed at the end.
std::map<std::pair<std::string, int>, double> gRates;

// Every person queued for every terminal, uploaded by a worker of the given width.
void BM_WorkerSync(benchmark::State& state) {
    WORLD_OR_SKIP(w);
    const Acs& acs = w.acs.at(size_t(state.range(0)));
    const int width = int(state.range(1));
    const size_t all = size_t(kPersons) * kTerminals;
    const qint64 windowNs = qint64(WindowSeconds()) * 1000000000;
    state.SetLabel(acs.name);
    TSharedIntegration shared;
    TSyncWorker worker(shared, *w.log);
    worker.SetTerminals(w.ips);
    worker.SetTermPass(QString::fromLatin1(TZvFaceDriver::kDefaultPass));
    worker.SetReconnectSettings(acs.settings);
    worker.SetPauses({1, 15, 5});
    worker.SetMaxParallel(width);
    double seconds = 0;
    size_t delivered = 0;
    for (auto _ : state) {
        w.SetAnswerDelay(0);
        for (const QString& ip : w.ips)
            ClearTerminal(ip);
        const auto integr = w.Connect(acs.settings);
        if (!integr) {
            state.SkipWithError("cannot connect");
            return;
        }
        for (const QString& ip : w.ips)
            integr->SyncDriver(ip);
        shared.Set(integr);
        w.SetAnswerDelay(kAnswerDelayMs);
        QElapsedTimer clock;
        clock.start();
        worker.Start();
        size_t done = 0;
        while ((done = w.Delivered()) < all && clock.nsecsElapsed() < windowNs)
            QThread::msleep(20);
        const double s = clock.nsecsElapsed() / 1e9;
        worker.StopAndJoin();
        state.SetIterationTime(s);
        seconds += s;
        delivered += done;
    }
    w.SetAnswerDelay(0);
    const double rate = double(delivered) / seconds;
    gRates[{acs.name, width}] = rate;
    state.counters["changes_per_s"] = rate;
    state.counters["delivered"] = double(delivered) / double(state.iterations());
    state.counters["of"] = double(all);
}

void BM_QueueReadDelete(benchmark::State& state) {
    WORLD_OR_SKIP(w);
    const Acs& acs = w.acs.at(size_t(state.range(0)));
    state.SetLabel(acs.name);
    const auto integr = w.Connect(acs.settings);
    const QString ip = w.ips.front();
    double seconds = 0;
    qint64 changes = 0;
    for (auto _ : state) {
        integr->SyncDriver(ip);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            QString key, fio, card;
            int st = -1;
            QByteArray photo;
            if (!integr->ProcessGetRec(ip, key, st, fio, card, photo, false) || st == -1)
                break;
            integr->ProcessDelRec(ip, false);
            ++changes;
        }
        const double s = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        seconds += s;
    }
    state.counters["ms_per_change"] = 1000.0 * seconds / double(changes);
}

void BM_PhotoPrepare(benchmark::State& state) {
    WORLD_OR_SKIP(w);
    size_t i = 0;
    for (auto _ : state) {
        const QByteArray& photo = w.photos[i++ % w.photos.size()];
        benchmark::DoNotOptimize(PreparePhotoText(photo).text.constData());
    }
    state.counters["photo_kB"] = double(w.photos[0].size()) / 1024;
}

void BM_TerminalUpload(benchmark::State& state) {
    WORLD_OR_SKIP(w);
    QByteArray prepared = w.photos[0];
    QString err;
    NormalizePhoto(prepared, err);
    const QString ip = w.ips.front();
    TZvFaceDriver client(TSyncWorker::kClientTimeoutMs);
    client.SetDrviverIp(ip);
    client.SetCheckPhoto(false);  // already prepared: only the request and the terminal's work remain
    ClearTerminal(ip);
    int n = 0;
    for (auto _ : state) {
        if (n == kPersons) {
            state.PauseTiming();
            ClearTerminal(ip);
            n = 0;
            state.ResumeTiming();
        }
        TAnsw_Person person;
        person.Id = QString::number(900000 + n++);
        person.Name = QStringLiteral("Сотрудник");
        person.IdcardNum = QStringLiteral("123456");
        if (!client.PersonCreate(person) || !client.FaceFromBytes(person.Id, prepared)) {
            state.SkipWithError("upload refused");
            break;
        }
    }
    ClearTerminal(ip);
    state.counters["upload_kB"] = double(prepared.size()) / 1024;
}

BENCHMARK(BM_QueueReadDelete)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PhotoPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerSync)
    ->ArgsProduct({{0, 1}, {1, TSyncWorker::kMaxParallel}})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* db : {"MariaDB", "Firebird"}) {
        const double one = gRates[{db, 1}];
        const double pool = gRates[{db, TSyncWorker::kMaxParallel}];
        if (one > 0 && pool > 0)
            std::printf("queue on %s, persons x terminals per second: one at a time %.2f, pool of %d %.2f (%.1f times)\n",
                        db, one, TSyncWorker::kMaxParallel, pool, pool / one);
    }
    return 0;
}
