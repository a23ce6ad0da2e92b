#pragma once
// What the simulated board's tests share: a bench of their own in a temporary folder,
// and writing table files the way the program does.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SimControl.h"

namespace simtest {

inline constexpr uint32_t kEntries = 65536;
inline constexpr uint32_t kLineBytes = 7;

// A folder that is gone when the test is.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "praxen-sim-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Every test case on a fresh bench of its own.
class BenchTest : public ::testing::Test {
  protected:
    void SetUp() override { praxensim::FreshBench(bench_.path() + "/bench"); }
    std::string BenchPath() const { return bench_.path() + "/bench"; }
    std::string FilePath(const std::string& name) const { return files_.path() + "/" + name; }

  private:
    TempDir bench_;
    TempDir files_;
};

inline std::string TableText(const std::vector<uint16_t>& table) {
    std::string text;
    text.reserve(table.size() * kLineBytes);
    char line[8];
    for (uint16_t v : table) {
        std::snprintf(line, sizeof line, "$%04X\r\n", v);
        text += line;
    }
    return text;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A falling table: distinct from the identity and from any factory table.
inline std::vector<uint16_t> FallingTable() {
    std::vector<uint16_t> t(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) t[i] = static_cast<uint16_t>(0xFFFF - i);
    return t;
}

inline std::vector<uint16_t> IdentityTable() {
    std::vector<uint16_t> t(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) t[i] = static_cast<uint16_t>(i);
    return t;
}

}  // namespace simtest
