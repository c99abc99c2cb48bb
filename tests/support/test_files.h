// File helpers for tests: private temporary folders, whole-file reads and
// writes, and capturing what an operation prints on stdout or stderr.
#pragma once

#include <functional>
#include <string>

namespace ravlo_test {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes `content` to a file, replacing it.
void write_file(const std::string& path, const std::string& content);
// A fixture file's path: tests/fixtures/<name>.
std::string fixture(const std::string& name);

// What `fn` writes to standard error (file descriptor 2) while it runs.
std::string capture_stderr(const std::function<void()>& fn);
// What `fn` writes to standard output (file descriptor 1) while it runs.
std::string capture_stdout(const std::function<void()>& fn);

}  // namespace ravlo_test
