// Times the suffix sort alone on a file's bytes: mdiff_sort_bench FILE [THREADS [ROUNDS]] prints
// the wall time of each round and a digest of the array, the same whatever the thread count.
#include "delta/heaparray.h"
#include "delta/suffixsort.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [THREADS [ROUNDS]]\n", argv[0]);
        return 2;
    }
    unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> text;
    uint8_t chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        text.insert(text.end(), chunk, chunk + got);
    }
    std::fclose(f);
    mdHeapArray<int32_t> sa = mdAllocArray<int32_t>(text.size());
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        if (!mdSuffixSort(text.data(), sa.get(), text.size(), nullptr, threads)) {
            std::fprintf(stderr, "the sort failed\n");
            return 1;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        uint64_t digest = 1469598103934665603ULL;
        for (size_t i = 0; i < text.size(); ++i) {
            digest = (digest ^ static_cast<uint32_t>(sa[i])) * 1099511628211ULL;
        }
        std::printf("%zu bytes, %u threads: %.3f s, digest %016llx\n", text.size(), threads, took.count(),
                    static_cast<unsigned long long>(digest));
    }
    return 0;
}
