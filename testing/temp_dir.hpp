// A private directory for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk_testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// The lines of a file, without their line feeds; none when it cannot be read.
std::vector<std::string> read_lines(const std::string& path);
// Fails the running test (with a fatal assertion) unless `program` is on PATH;
// returns its full path.
std::string require_program(const std::string& program);
// Whether the process exists and is not a zombie.
bool process_running(int pid);

}  // namespace vesk_testing
