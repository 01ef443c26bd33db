// Data sets shared by the benchmarks and bench/counterparts.py: when TALVEX_BENCH_DATA names a
// folder that the script filled, the benchmarks read the very files the counterparts were timed
// on; otherwise they make data of the same shape themselves.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace talvex_bench {

constexpr std::size_t kTenMiB = 10u << 20;

// Cuts a UTF-8 text back to its last whole character.
inline void cut_to_whole_characters(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
}

inline std::string read_or(const char* name, std::string (*make)()) {
    if (const char* dir = std::getenv("TALVEX_BENCH_DATA")) {
        std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
        if (in)
            return std::string(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
    }
    return make();
}

// 10 MiB of random bytes.
inline std::string random_data() {
    return read_or("random.bin", [] {
        std::mt19937_64 rng(1);
        std::string out(kTenMiB, '\0');
        for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
            const auto v = rng();
            for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
        }
        return out;
    });
}

// 10 MiB of the kind of XML the data files hold, as UTF-8 with some Chinese names and emoji.
inline std::string xml_data() {
    return read_or("contacts.xml", [] {
        std::string out;
        for (unsigned i = 0; out.size() < kTenMiB; ++i) {
            out += "<contact id=\"" + std::to_string(i * 7919u % 1000003u) + "\"><name>";
            out +=
                i % 3 ? "user" + std::to_string(i) : "\xE5\xBC\xA0\xE4\xB8\x89" + std::to_string(i);
            if (i % 7 == 0) out += "\xF0\x9F\x98\x80";
            out += "</name><presence>400</presence></contact>";
        }
        out.resize(kTenMiB);
        cut_to_whole_characters(out);
        return out;
    });
}

}  // namespace talvex_bench
