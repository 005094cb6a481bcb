// Round trips of one client against the terminal simulator over loopback HTTP:
// each request opens a connection, sends "pass" and reads and classifies the JSON
// answer, as every terminal operation does.
#include "TerminalSim.h"
#include "ZvFaceDriver.h"

#include <benchmark/benchmark.h>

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

}  // namespace
