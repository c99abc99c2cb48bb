// File helpers for tests.
#include "tests/support/test_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ravlo_test {

temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ravlo-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in tmpl, so path_ is set only after it succeeds.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // With ec, a failed removal is not thrown, which from a destructor would end the program.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string fixture(const std::string& name) {
#ifdef RAVLO_FIXTURES
    return std::string(RAVLO_FIXTURES) + "/" + name;
#else
    // Relative to the working directory, which must therefore be the one holding tests/.
    return "tests/fixtures/" + name;
#endif
}

namespace {
std::string capture_fd(int fd, std::FILE* stream, const std::function<void()>& fn) {
    // Text buffered before the switch must still go to the old target, not into the capture.
    std::fflush(stream);
    char name[] = "/tmp/ravlo-capture-XXXXXX";
    const int tmp = mkstemp(name);
    if (tmp < 0) throw std::runtime_error("mkstemp failed");
    // The nameless file lives on until its last descriptor closes.
    unlink(name);
    const int saved = dup(fd);
    dup2(tmp, fd);
    fn();
    // Buffered output of fn must reach the temporary file before fd is switched back.
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string out;
    // tmp shares its offset with the duplicate written through fd, so it stands after the output.
    lseek(tmp, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(tmp, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(tmp);
    return out;
}
}  // namespace

std::string capture_stderr(const std::function<void()>& fn) { return capture_fd(2, stderr, fn); }
std::string capture_stdout(const std::function<void()>& fn) { return capture_fd(1, stdout, fn); }

}  // namespace ravlo_test
