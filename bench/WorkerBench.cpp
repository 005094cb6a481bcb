// The synchronisation worker at full load: 1,000 queued persons with 2-megapixel
// photos on the PERCo Firebird fixture, uploaded to two simulated terminals.
//
//   BM_WorkerSync      persons per second through the worker, end to end
//   BM_QueueReadDelete the database's share: ProcessGetRec + ProcessDelRec of both full queues
//   BM_PhotoPrepare    the photo's share: shrinking to 1400 px and the Base64 text
//   BM_TerminalUpload  the terminal's share: PersonCreate + FaceFromBytes of a prepared photo
//
// Needs the test Firebird server (scripts/test-servers.sh start) and the
// loopback addresses 127.0.0.41 and 127.0.0.42 free at port 8090.
#include "Logger.h"
#include "PercoFixture.h"
#include "PhotoPrep.h"
#include "SyncWorker.h"
#include "TerminalSim.h"
#include "TestPictures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kPersons = 1000;
constexpr int kDistinctPhotos = 16;
const QString kT1 = QStringLiteral("127.0.0.41");
const QString kT2 = QStringLiteral("127.0.0.42");

// Everything the benchmarks share, built once: the database with its persons
// and service objects, the two terminals, the photos.
struct World {
    std::unique_ptr<TPercoFixture> db;
    std::vector<QByteArray> photos;
    std::unique_ptr<sim::TerminalSim> t1, t2;
    QTemporaryDir logs;
    std::unique_ptr<TLogger> log;
    TIntegrationSettings settings;
    QString error;

    static World& Get() {
        static World w;
        return w;
    }

    std::shared_ptr<TZvFaceIntegrationDriver> Connect() {
        auto integr = settings.NewIntegration(
            [this](const QString& ip, const QString& code, const QString& text) { log->LogDbError(ip, code, text); },
            SqlOpen);
        QString msg;
        bool need = false;
        if (!settings.CheckBd(*integr, msg, need))
            return nullptr;
        return integr;
    }

private:
    World() {
        QString why;
        db = TPercoFixture::Create(TPercoSchema::PortraitTable, false, &why);
        if (!db) {
            error = "Firebird test server: " + why;
            return;
        }
        for (int i = 0; i < kDistinctPhotos; ++i)
            photos.push_back(test::CameraJpeg({1600, 1200}, quint32(i + 1), 4, 88));
        for (int i = 0; i < kPersons; ++i) {
            TPercoPerson p;
            p.id = 100000 + i;
            p.shortFio = QStringLiteral("Сотрудник %1").arg(i);
            p.cards = {{QString::number(500000 + i), 0}};
            p.portrait = photos[size_t(i % kDistinctPhotos)];
            db->AddPerson(p);
        }
        for (const QString& ip : {kT1, kT2}) {
            sim::SimOptions o;
            o.ip = ip.toStdString();
            o.port = 8090;
            auto t = std::make_unique<sim::TerminalSim>(o);
            if (!t->Start()) {
                error = "cannot listen on " + ip + ":8090";
                return;
            }
            (ip == kT1 ? t1 : t2) = std::move(t);
        }
        log = std::make_unique<TLogger>(logs.path());
        settings.DriverType = db->DriverType();
        settings.Database = db->Database();
        settings.UserName = db->UserName();
        settings.Password = db->Password();
        settings.WigType = 1;
        const auto integr = Connect();
        if (!integr || !integr->BDConfig() || !integr->AddDriver(kT1) || !integr->AddDriver(kT2))
            error = "cannot install the service objects";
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

void BM_WorkerSync(benchmark::State& state) {
    WORLD_OR_SKIP(w);
    TSharedIntegration shared;
    TSyncWorker worker(shared, *w.log);
    worker.SetTerminals({kT1, kT2});
    worker.SetTermPass(QString::fromLatin1(TZvFaceDriver::kDefaultPass));
    worker.SetReconnectSettings(w.settings);
    worker.SetPauses({1, 15, 5});
    double seconds = 0;
    for (auto _ : state) {
        ClearTerminal(kT1);
        ClearTerminal(kT2);
        const auto integr = w.Connect();
        integr->SyncDriver(kT1);
        integr->SyncDriver(kT2);
        shared.Set(integr);
        QElapsedTimer clock;
        clock.start();
        worker.Start();
        while (w.t1->PersonCount() < kPersons || w.t2->PersonCount() < kPersons || w.t1->FaceCount() < kPersons ||
               w.t2->FaceCount() < kPersons)
            QThread::msleep(20);
        const double s = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        seconds += s;
        worker.StopAndJoin();
    }
    const double uploads = 2.0 * kPersons * double(state.iterations());
    state.counters["persons_per_s"] = (uploads / 2) / seconds;
    state.counters["uploads_per_s"] = uploads / seconds;
    state.counters["ms_per_upload"] = 1000.0 * seconds / uploads;
}

void BM_QueueReadDelete(benchmark::State& state) {
    WORLD_OR_SKIP(w);
    const auto integr = w.Connect();
    double seconds = 0;
    qint64 changes = 0;
    for (auto _ : state) {
        integr->SyncDriver(kT1);
        integr->SyncDriver(kT2);
        // As the worker takes them: one change per terminal in turn.
        QElapsedTimer clock;
        clock.start();
        for (bool more = true; more;) {
            more = false;
            for (const QString& t : {kT1, kT2}) {
                QString key, fio, card;
                int st = -1;
                QByteArray photo;
                if (!integr->ProcessGetRec(t, key, st, fio, card, photo, false) || st == -1)
                    continue;
                integr->ProcessDelRec(t, false);
                ++changes;
                more = true;
            }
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
        QByteArray photo = w.photos[i++ % w.photos.size()];
        QString err;
        NormalizePhoto(photo, err);
        benchmark::DoNotOptimize(PhotoToBase64Lines(photo).constData());
    }
    state.counters["photo_kB"] = double(w.photos[0].size()) / 1024;
}

void BM_TerminalUpload(benchmark::State& state) {
    WORLD_OR_SKIP(w);
    QByteArray prepared = w.photos[0];
    QString err;
    NormalizePhoto(prepared, err);
    TZvFaceDriver client(TSyncWorker::kClientTimeoutMs);
    client.SetDrviverIp(kT1);
    client.SetCheckPhoto(false);  // already prepared: only the request and the terminal's work remain
    ClearTerminal(kT1);
    int n = 0;
    for (auto _ : state) {
        if (n == kPersons) {
            state.PauseTiming();
            ClearTerminal(kT1);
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
    ClearTerminal(kT1);
    state.counters["upload_kB"] = double(prepared.size()) / 1024;
}

BENCHMARK(BM_QueueReadDelete)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PhotoPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerSync)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
