#include "platform/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace veskar {

namespace {

struct TRandomState {
    std::mutex FMutex;
    std::mt19937_64 FGenerator;

    TRandomState() { Seed(); }

    // Called with FMutex held (or during construction).
    void Seed() {
        const uint64_t Clock = static_cast<uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        uint32_t Entropy[4] = {0, 0, 0, 0};
        try {
            std::random_device Device;
            for (uint32_t& E : Entropy) E = Device();
        } catch (...) {
            // no system random source: the clock alone seeds the generator
        }
        std::seed_seq Seq{Entropy[0], Entropy[1], Entropy[2], Entropy[3],
                          static_cast<uint32_t>(Clock), static_cast<uint32_t>(Clock >> 32)};
        FGenerator.seed(Seq);
    }
};

TRandomState& State() {
    static TRandomState Instance;
    return Instance;
}

}  // namespace

void Randomize() {
    TRandomState& S = State();
    std::lock_guard<std::mutex> Guard(S.FMutex);
    S.Seed();
}

int32_t Random(int32_t Range) {
    if (Range <= 0) return 0;
    TRandomState& S = State();
    std::uniform_int_distribution<int32_t> Distribution(0, Range - 1);
    std::lock_guard<std::mutex> Guard(S.FMutex);
    return Distribution(S.FGenerator);
}

double Random() {
    TRandomState& S = State();
    std::uniform_real_distribution<double> Distribution(0.0, 1.0);
    std::lock_guard<std::mutex> Guard(S.FMutex);
    double Value = Distribution(S.FGenerator);
    // uniform_real_distribution may round up to its upper bound.
    return Value < 1.0 ? Value : 0.0;
}

}  // namespace veskar
