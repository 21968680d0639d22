// Writes one of the benchmark's data sets: text-like (words and lines, which
// zlib shrinks about as much as prose), incompressible random bytes, or zeros.
// The same arguments always give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// splitmix64: fast, and its output passes for random to zlib.
std::uint64_t next_random(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A vocabulary of made-up words of one to four syllables, as long on average
// as English ones.
std::vector<std::string> make_vocabulary(std::uint64_t& state) {
    static constexpr char consonants[] = "bcdfghjklmnprstvwz";
    static constexpr char vowels[] = "aeiouy";
    std::vector<std::string> vocabulary(4096);
    for (std::string& word : vocabulary) {
        const std::uint64_t draw = next_random(state);
        const std::uint64_t syllables = 1 + draw % 4;
        for (std::uint64_t i = 0; i < syllables; ++i) {
            const std::uint64_t letters = draw >> (8 + 8 * i);
            word += consonants[letters % (sizeof consonants - 1)];
            word += vowels[(letters >> 5) % (sizeof vowels - 1)];
        }
    }
    return vocabulary;
}

// Words drawn by a Zipf-like law (a word's rank is log-uniform), in lines of
// about seventy characters with the odd full stop, as in prose.
void write_text(std::ostream& out, std::uint64_t size, std::uint64_t& state) {
    const std::vector<std::string> vocabulary = make_vocabulary(state);
    const double ranks = static_cast<double>(vocabulary.size());
    std::string block;
    std::size_t line_length = 0;
    std::uint64_t written = 0;
    while (written < size) {
        const std::uint64_t draw = next_random(state);
        const double uniform = static_cast<double>(draw >> 11) / 9007199254740992.0;
        const auto rank = static_cast<std::size_t>(std::pow(ranks, uniform)) - 1;
        const std::string& word = vocabulary[rank];
        block += word;
        line_length += word.size() + 1;
        if (draw % 11 == 0) {
            block += '.';
        }
        if (line_length > 70) {
            block += '\n';
            line_length = 0;
        } else {
            block += ' ';
        }
        if (block.size() >= (1 << 16) || written + block.size() >= size) {
            const std::uint64_t take = std::min<std::uint64_t>(block.size(), size - written);
            out.write(block.data(), static_cast<std::streamsize>(take));
            written += take;
            block.clear();
        }
    }
}

void write_random(std::ostream& out, std::uint64_t size, std::uint64_t& state) {
    std::vector<char> block(1 << 16);
    for (std::uint64_t written = 0; written < size;) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const std::uint64_t value = next_random(state);
            std::memcpy(block.data() + i, &value, 8);
        }
        const std::uint64_t take = std::min<std::uint64_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(take));
        written += take;
    }
}

void write_zeros(std::ostream& out, std::uint64_t size) {
    const std::vector<char> block(1 << 16, 0);
    for (std::uint64_t written = 0; written < size;) {
        const std::uint64_t take = std::min<std::uint64_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(take));
        written += take;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_data text|random|zeros <bytes> <path>" << std::endl;
        return 2;
    }
    const std::string kind = argv[1];
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    std::uint64_t state = size;
    if (kind == "text") {
        write_text(out, size, state);
    } else if (kind == "random") {
        write_random(out, size, state);
    } else if (kind == "zeros") {
        write_zeros(out, size);
    } else {
        std::cerr << "make_data: unknown kind " << kind << std::endl;
        return 2;
    }
    out.close();
    if (!out) {
        std::cerr << "make_data: cannot write " << argv[3] << std::endl;
        return 1;
    }
    return 0;
}
