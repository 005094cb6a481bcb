// Round trips of one client against the terminal simulator over loopback HTTP:
// each request opens a connection, sends "pass" and reads and classifies the JSON
// answer, as every terminal operation does.
#include "TerminalSim.h"
#include "ZvFaceDriver.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace zv;

namespace {

// A simulator on loopback and one client pointed at it.
struct Loopback {
    sim::TerminalSim sim;
    TZvFaceDriver client{3000};
    bool ok = false;

    explicit Loopback(benchmark::State& state) {
        ok = sim.Start();
        if (!ok)
            state.SkipWithError("simulator did not start");
        client.SetDrviverIp(QString::fromStdString(sim.Address()));
    }
};

void BM_DeviceInformationRoundTrip(benchmark::State& state) {
    Loopback lo(state);
    QString data;
    for (auto _ : state) {
        if (!lo.ok || !lo.client.GetDeviceInfoAsJson(data)) {
            state.SkipWithError("request failed");
            break;
        }
        lo.sim.ClearRequests();  // keep the simulator's record from growing over the run
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceInformationRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_PersonCreateAndDelete(benchmark::State& state) {
    Loopback lo(state);
    for (auto _ : state) {
        TAnsw_Person p;
        p.Id = "1234567890ABCDEF1234567890ABCDEF";
        p.Name = "Иванов И.И.";
        p.IdcardNum = "12345678";
        if (!lo.ok || !lo.client.PersonCreate(p) || !lo.client.PersonDelete(p.Id)) {
            state.SkipWithError("request failed");
            break;
        }
        lo.sim.ClearRequests();
    }
    state.counters["pairs_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PersonCreateAndDelete)->UseRealTime()->MinTime(2.0);

// A person search answered with a list of 20,000 persons as a terminal writes
// them (about 6 MB): the transfer on loopback and the reading of the list.
void BM_PersonFindOf20000(benchmark::State& state) {
    Loopback lo(state);
    std::string body = R"({"code":"LAN_SUS-0","msg":"success","result":1,"success":true,"data":[)";
    for (int i = 0; i < 20000; ++i) {
        if (i)
            body += ',';
        char person[400];
        std::snprintf(person, sizeof person,
                      R"({"createTime":1650290000%03d,"faceAndCardPermission":1,"facePermission":2,"iDNumber":"",)"
                      R"("iDPermission":1,"id":"%032X","idCardPermission":1,"idcardNum":"%08d",)"
                      R"("name":"\u0418\u0432\u0430\u043D\u043E\u0432 \u0418.\u0418. %05d","phone":"","tag":""})",
                      i % 1000, i, 10000000 + i, i);
        body += person;
    }
    body += "]}";
    lo.sim.SetRawAnswer("/person/find", 200, body);
    for (auto _ : state) {
        std::unique_ptr<TAnsw_FindPerson_> found;
        if (!lo.ok || !lo.client.PersonFind(QString(), found) || found->Items().size() != 20000) {
            state.SkipWithError("request failed");
            break;
        }
        lo.sim.ClearRequests();
    }
    state.counters["answer_bytes"] = double(body.size());
}
BENCHMARK(BM_PersonFindOf20000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
