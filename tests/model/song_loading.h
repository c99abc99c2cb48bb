// Loading songs in the song file tests: from a file or from XML text written
// to a temporary file, keeping what the reader printed on standard error.
#pragma once

#include <string>

#include "model/song_file.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace song_io_test {

// Loads a song file; `errors` (when given) receives the reader's reports.
inline song_ptr load_path(const std::string& path, std::string* errors = nullptr) {
    song* s = nullptr;
    std::string err = ravlo_test::capture_stderr([&] { s = song_load(path.c_str()); });
    if (errors) *errors = err;
    return song_ptr(s);
}

// Loads a song from XML text written to a temporary file.
inline song_ptr load_text(const std::string& xml, std::string* errors = nullptr) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), xml);
    return load_path(dir.file("song.xml"), errors);
}

}  // namespace song_io_test
