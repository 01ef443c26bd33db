/*
 * Checks the random buffer generator for exact lengths, an empty result for zero, full byte
 * coverage and distinct output from eight concurrent callers.
 */
#include "qzsys/Random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using qzsys::util::generate_random_buf;

TEST(Random, SizesAndSpread) {
    EXPECT_EQ(generate_random_buf(0), "");
    EXPECT_EQ(generate_random_buf(16).size(), 16u);
    // A uniform source repeats a 32-byte value with odds of 2^-256, so equal results mean a stuck
    // generator.
    EXPECT_NE(generate_random_buf(32), generate_random_buf(32));
    // 64 KiB from a uniform source holds every byte value (missing one has odds below 2^-360).
    const std::string many = generate_random_buf(65536);
    std::set<unsigned char> seen(many.begin(), many.end());
    EXPECT_EQ(seen.size(), 256u);
}

TEST(RandomThreaded, CallsFromManyThreads) {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector keeps its size, so the references
    // stay valid without a lock.
    for (auto& r : results) threads.emplace_back([&r] { r = generate_random_buf(4096); });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), results.size());
}
