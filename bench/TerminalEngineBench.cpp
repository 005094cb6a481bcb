// Round trips of one client against the terminal simulator over loopback HTTP:
// each request opens a connection, sends "pass" and reads and classifies the JSON
// answer, as every terminal operation does.
#include "TerminalSim.h"
#include "ZvFaceDriver.h"

#include <benchmark/benchmark.h>

using namespace zv;

namespace {

void BM_DeviceInformationRoundTrip(benchmark::State& state) {
    sim::TerminalSim sim;
    if (!sim.Start()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QString::fromStdString(sim.Address()));
    QString data;
    for (auto _ : state) {
        if (!client.GetDeviceInfoAsJson(data)) {
            state.SkipWithError("request failed");
            break;
        }
        sim.ClearRequests();  // keep the simulator's record from growing over the run
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceInformationRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_PersonCreateAndDelete(benchmark::State& state) {
    sim::TerminalSim sim;
    if (!sim.Start()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QString::fromStdString(sim.Address()));
    for (auto _ : state) {
        TAnsw_Person p;
        p.Id = "1234567890ABCDEF1234567890ABCDEF";
        p.Name = "Иванов И.И.";
        p.IdcardNum = "12345678";
        if (!client.PersonCreate(p) || !client.PersonDelete(p.Id)) {
            state.SkipWithError("request failed");
            break;
        }
        sim.ClearRequests();
    }
    state.counters["pairs_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PersonCreateAndDelete)->UseRealTime()->MinTime(2.0);

}  // namespace
