// Set up once before the first input, in the libFuzzer programs and in the
// corpus replays alike.
#include <QHashSeed>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // Qt seeds its hash tables anew in every process, and the seed decides the
    // paths a lookup takes and the order a table is walked in: fixed, a target
    // explores the same way in every run, whoever starts it.
    QHashSeed::setDeterministicGlobalSeed();
    return 0;
}
