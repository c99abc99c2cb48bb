// Loading fuzz bytes as a song file (song_input.h).
#include "support/song_input.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "model/song_file.h"
#include "support/memory_file.h"

using namespace ravlo;

namespace ravlo_fuzz {

namespace {

void ignore_generic(void*, const char*, ...) {}
void ignore_structured(void*, xmlErrorPtr) {}

// Silences libxml2's error printing for this thread (idempotent).
void quiet_xml() {
    xmlSetGenericErrorFunc(nullptr, ignore_generic);
    xmlSetStructuredErrorFunc(nullptr, ignore_structured);
}

// The process's scratch file for song input.
memory_file& song_input_file() {
    static memory_file file;
    return file;
}

}  // namespace

song_ptr load_song_bytes(const uint8_t* data, size_t size) {
    quiet_xml();
    memory_file& file = song_input_file();
    file.assign(data, size);
    return song_ptr(song_load(file.path()));
}

}  // namespace ravlo_fuzz
