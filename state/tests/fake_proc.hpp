// A stand-in for /proc in a temporary directory: one directory per entry,
// holding the files the process readers look at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.hpp"

namespace vesk_state_testing {

class FakeProc {
public:
    // A live process: its comm (the name and a line feed) and a status with
    // its Name and State lines.
    void add(std::uint32_t pid, const std::string& name, char state = 'S') {
        write(std::to_string(pid), "comm", name + "\n");
        write(std::to_string(pid), "status", "Name:\t" + name + "\nState:\t" + state + " (x)\n");
    }
    // One file of an entry, with exactly `content`.
    void write(const std::string& entry, const std::string& file, const std::string& content) {
        std::filesystem::create_directories(dir_.path() / entry);
        std::ofstream(dir_.path() / entry / file, std::ios::binary) << content;
    }
    void add_dir(const std::string& entry) { std::filesystem::create_directories(dir_.path() / entry); }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    vesk_testing::TempDir dir_;
};

}  // namespace vesk_state_testing
