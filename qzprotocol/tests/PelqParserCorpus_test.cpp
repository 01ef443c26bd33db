// Runs the conformance corpus in corpus/: each file is one input stream and the dump of what
// the parser must deliver for it (see corpus/README.md for the format). Every stream is also fed
// cut in two at every byte position, and one byte at a time: the result must not change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qzprotocol/tests/PelqTestDump.h"

namespace {

namespace fs = std::filesystem;

// Turns each .txt file of the corpus directory into one parameterized test. CorpusFiles lists the
// paths, Load splits a file into input bytes and expected dump, and FeedAll runs a fresh recorder
// over those bytes and returns what it dumped. The test compares that dump for the whole stream
// first, then for each cut in two, then byte by byte, so parser state carried between calls must
// not show in the result.
struct TCase {
    std::string name;
    std::string input;
    std::string output;
};

std::string Unescape(const std::string& line, const std::string& file) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash that ends the line has nothing to escape and is kept as it is.
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == '\\') {
            out += '\\';
        } else if (c == 'x' && i + 2 < line.size()) {
            // Two hex digits give one byte: \xe5 becomes the byte 229, so a character of several
            // bytes takes several escapes.
            out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            ADD_FAILURE() << file << ": unknown escape \\" << c;
        }
    }
    return out;
}

TCase Load(const fs::path& path) {
    TCase c{path.filename().string(), {}, {}};
    std::ifstream in(path, std::ios::binary);
    std::string line;
    enum { kHeader, kInput, kOutput } part = kHeader;
    while (std::getline(in, line)) {
        if (line == "--- input") {
            part = kInput;
        } else if (line == "--- output") {
            part = kOutput;
        } else if (part == kInput) {
            // Input lines are joined without a break, so a line end in the stream has to be
            // spelled \r\n in the file.
            c.input += Unescape(line, c.name);
        } else if (part == kOutput) {
            c.output += line + "\n";
        }
    }
    return c;
}

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    for (const auto& entry :
         fs::directory_iterator(fs::path(TALVEX_SOURCE_DIR) / "qzprotocol/tests/corpus")) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    // directory_iterator gives no fixed order; sorting keeps the test order stable between
    // machines.
    std::sort(files.begin(), files.end());
    return files;
}

// The cut may equal the input size, which leaves the second piece empty, but not exceed it, or
// substr throws. With bytewise set, the cut is ignored.
std::string FeedAll(const std::string& input, std::size_t cut, bool bytewise) {
    pelqtest::TRecorder recorder;
    if (bytewise) {
        for (char c : input) recorder.Feed(std::string_view(&c, 1));
    } else {
        recorder.Feed(std::string_view(input).substr(0, cut));
        recorder.Feed(std::string_view(input).substr(cut));
    }
    // Comes before the dump is read, so anything raised at the end of the stream is compared too.
    recorder.parser.EndOfStream();
    EXPECT_LE(recorder.errors, 1);
    return recorder.dump;
}

class PelqParserCorpus : public testing::TestWithParam<fs::path> {};

TEST_P(PelqParserCorpus, DeliversTheExpectedMessagesInEveryCut) {
    const TCase c = Load(GetParam());
    ASSERT_FALSE(c.input.empty()) << c.name << ": no input";
    ASSERT_FALSE(c.output.empty()) << c.name << ": no output";
    EXPECT_EQ(FeedAll(c.input, c.input.size(), false), c.output) << c.name;
    for (std::size_t cut = 0; cut < c.input.size(); ++cut) {
        // ASSERT stops at the first bad cut, so one fault does not print a failure for each later
        // position.
        ASSERT_EQ(FeedAll(c.input, cut, false), c.output) << c.name << " cut at byte " << cut;
    }
    EXPECT_EQ(FeedAll(c.input, 0, true), c.output) << c.name << " fed one byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Corpus, PelqParserCorpus, testing::ValuesIn(CorpusFiles()),
                         [](const testing::TestParamInfo<fs::path>& info) {
                             std::string name = info.param.stem().string();
                             for (char& c : name) {
                                 // googletest takes only letters, digits and underscores here, and
                                 // names must be unique: a-b.txt and a_b.txt would collide.
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
