// Reading answers of the ACS server into objects, built in memory: the largest
// answer the transport takes (64 MB) made of empty items, which cost the reader
// the most per byte, and a real server's driver list. Each case reports the
// time of one reading and how far the process's peak memory rose over it.
#include "AcsServerClient.h"
#include "LNetworkService.h"
#include "LargeAnswers.h"
#include "RawTcpPeer.h"
#include "SoapEnvelope.h"

#include <benchmark/benchmark.h>

using namespace zv;

namespace {

// Byte budget handed to RepeatedItemsAnswer; the hand-built bodies below stop 1024 bytes short of
// it.
constexpr size_t kLargest = 64'000'000;

// Looks up the interface and the operation's index once, outside the timed loop, so each iteration
// times only ReadSoapResponse over the same body.
void ReadAnswer(benchmark::State& state, const char* operation, const QByteArray& body) {
    // Registration has to come before the lookup below, which dereferences the found interface
    // without a check.
    RegisterAcsServerClient();
    const TInvokableRegistry::Interface& intf = *InvRegistry().Find(lnetwork::NetworkServiceDecl().iid);
    const int op = intf.decl->IndexOf(QString::fromLatin1(operation));
    for (auto _ : state) {
        // Built at the start of each iteration and read at the end, so peak_growth_MB covers only
        // this one reading.
        const test::TPeakRssGrowth growth;
        size_t items = 0;
        try {
            const TXSValue result = ReadSoapResponse(body, intf, op, RemClassRegistry());
            items = result.As<TXSArray>()->size();
        } catch (const ESOAPError& e) {
            // A refused answer still finishes the case: items stays 0 and the label shows the
            // first 120 characters of the message.
            state.SetLabel(e.Message().left(120).toStdString());
        }
        state.counters["items"] = double(items);
        state.counters["peak_growth_MB"] = double(growth.Bytes()) / 1e6;
    }
    // Set once after the loop, from the body's size, for example 64'000'000 bytes gives 64.
    state.counters["answer_MB"] = double(body.size()) / 1e6;
}

void BM_EmptyNets(benchmark::State& state) {
    ReadAnswer(state, "GetAllNets", test::RepeatedItemsAnswer("GetAllNets", "<a:LNetInfo/>", kLargest));
}
void BM_EmptyDrivers(benchmark::State& state) {
    ReadAnswer(state, "GetServerDriversFullInfo",
               test::RepeatedItemsAnswer("GetServerDriversFullInfo", "<a:LDriverFullInfo/>", kLargest));
}
void BM_EmptyProperties(benchmark::State& state) {
    // One driver whose Properties hold 2.4 million empty values of 27 bytes each, about 64.8 MB,
    // so the cost falls on one nested list.
    const std::string driver = "<a:LDriverFullInfo><a:Properties>" + std::string() +
                               [] {
                                   std::string p;
                                   for (int i = 0; i < 2'400'000; ++i)
                                       p += "<a:LResourcePropertyValue/>";
                                   return p;
                               }() +
                               "</a:Properties></a:LDriverFullInfo>";
    ReadAnswer(state, "GetServerDriversFullInfo", test::SoapResultAnswer("GetServerDriversFullInfo", driver));
}
void BM_NilNets(benchmark::State& state) {
    ReadAnswer(state, "GetAllNets", test::RepeatedItemsAnswer("GetAllNets", "<a:LNetInfo i:nil=\"true\"/>", kLargest));
}
// Nothing kept: the time the parser alone takes over the largest answer.
void BM_UnknownMembers(benchmark::State& state) {
    // About 10.7 million six-byte empty elements inside one net, none of them a member the reader
    // knows.
    const std::string net = "<a:LNetInfo>" + [] {
        std::string junk;
        while (junk.size() < kLargest - 1024)
            junk += "<a:J/>";
        return junk;
    }() + "</a:LNetInfo>";
    ReadAnswer(state, "GetAllNets", test::SoapResultAnswer("GetAllNets", net));
}
// What the parser itself pays for out of proportion to the bytes.
void BM_DeepUnknownElements(benchmark::State& state) {
    // Elements are opened and never closed: about 12.8 million five-byte levels, so nesting depth
    // rather than item count drives the cost.
    std::string open;
    while (open.size() < kLargest - 1024)
        open += "<a:J>";
    ReadAnswer(state, "GetAllNets", test::SoapResultAnswer("GetAllNets", "<a:LNetInfo>" + open));
}
void BM_AttributesOfOneElement(benchmark::State& state) {
    std::string attributes;
    // state.range(0) attributes named x0, x1 and so on, all with empty values; 40'000 at the
    // registration below.
    for (int i = 0; i < int(state.range(0)); ++i)
        attributes += " x" + std::to_string(i) + "=\"\"";
    ReadAnswer(state, "GetAllNets", test::SoapResultAnswer("GetAllNets", "<a:LNetInfo" + attributes + "/>"));
}
void BM_OneLongText(benchmark::State& state) {
    // A single text member of 'x' characters filling almost the whole budget.
    const std::string net = "<a:LNetInfo><a:GatewayUrl>" + std::string(kLargest - 1024, 'x') + "</a:GatewayUrl></a:LNetInfo>";
    ReadAnswer(state, "GetAllNets", test::SoapResultAnswer("GetAllNets", net));
}
void BM_RealDrivers(benchmark::State& state) {
    ReadAnswer(state, "GetServerDriversFullInfo", test::RealDriversAnswer(int(state.range(0)), int(state.range(1))));
}

// One reading per case: each body is large enough that a single parse gives the time and the peak
// growth.
BENCHMARK(BM_EmptyNets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyDrivers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyProperties)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NilNets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnknownMembers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepUnknownElements)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttributesOfOneElement)->Arg(40'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLongText)->Iterations(1)->Unit(benchmark::kMillisecond);
// Argument pairs go straight to RealDriversAnswer, with three readings each.
BENCHMARK(BM_RealDrivers)->Args({50, 100})->Args({1000, 100})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
