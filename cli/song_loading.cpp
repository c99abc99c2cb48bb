// Loading a song file with one clear line when it fails, and catching
// libxml2's complaints meanwhile.
#include "cli/song_loading.h"

#include <fcntl.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "model/song_file.h"
#include "util/log.h"

using namespace ravlo;

namespace {

// libxml2's first complaint while it is caught: "line 3: ..."
std::string first_complaint;

#if LIBXML_VERSION >= 21200
using complaint = const xmlError*;
#else
using complaint = xmlError*;
#endif

void catch_complaint(void*, complaint error) {
    if (!first_complaint.empty() || error == nullptr) return;
    std::string message = error->message != nullptr ? error->message : "error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    first_complaint = error->line > 0 ? "line " + std::to_string(error->line) + ": " + message : message;
}

// While alive, libxml2 reports to catch_complaint instead of standard error.
class caught_complaints {
public:
    caught_complaints() {
        first_complaint.clear();
        xmlSetStructuredErrorFunc(nullptr, catch_complaint);
    }
    ~caught_complaints() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    caught_complaints(const caught_complaints&) = delete;
    caught_complaints& operator=(const caught_complaints&) = delete;
};

// Why the regular file open on `fd` is no song, or empty when its start looks like one.
std::string look_at_start(int fd, const char* path) {
    char head[4] = {};
    const ssize_t got = pread(fd, head, sizeof head, 0);
    if (got < 0) return std::strerror(errno);
    if (got == 0) return "the file is empty";
    if (got == 4 && std::memcmp(head, "MThd", 4) == 0) return "a Standard MIDI File, not a song file";
    xmlTextReaderPtr reader = xmlReaderForFd(fd, path, nullptr, XML_PARSE_NONET);
    if (reader == nullptr) return "cannot be read";
    std::string reason;
    int r;
    while ((r = xmlTextReaderRead(reader)) == 1 && xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {}
    if (r != 1) {
        reason = "not an XML file (" + (first_complaint.empty() ? std::string("no element") : first_complaint) + ")";
    } else {
        const xmlChar* name = xmlTextReaderConstLocalName(reader);
        const std::string root = name != nullptr ? reinterpret_cast<const char*>(name) : "";
        if (root != "song") reason = "not a song file (its root element is \"" + root + "\", not \"song\")";
    }
    xmlFreeTextReader(reader);
    return reason;
}

// Why the regular file at `path` is no song by its start, or empty when it
// looks like one: it cannot be opened, is empty, a MIDI file, not XML, or has
// another root.
std::string reason_at_start(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    first_complaint.clear();
    std::string reason = look_at_start(fd, path);
    close(fd);
    return reason;
}

}  // namespace

song* song_loading_load(const char* program, const char* path) {
    caught_complaints catching;
    auto fail = [&](const std::string& reason) -> song* {
        std::fprintf(stderr, "%s: %s: %s\n", program, path, reason.c_str());
        return nullptr;
    };
    // A missing file and a folder are said before anything is opened.
    bool regular = false;
    if (std::strcmp(path, "-") != 0) {
        struct stat st {};
        if (stat(path, &st) != 0) return fail(std::strerror(errno));
        if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
        regular = S_ISREG(st.st_mode);
    }
    // The reader's messages are held: repairs are said once the song has
    // loaded; a failure is the one line, with the reader's first complaint.
    std::vector<std::pair<ravlo::log_level, std::string>> said;
    ravlo::set_log_handler(
        [](ravlo::log_level level, const char* text, void* data) {
            static_cast<std::vector<std::pair<ravlo::log_level, std::string>>*>(data)->emplace_back(level, text);
        },
        &said);
    first_complaint.clear();
    song* loaded = song_load(path);
    ravlo::set_log_handler(nullptr, nullptr);
    if (loaded != nullptr) {
        for (const auto& [level, text] : said) ravlo::log_to_stderr(level, text.c_str(), nullptr);
        return loaded;
    }
    std::string why = first_complaint;
    for (const auto& [level, text] : said)
        if (why.empty() && level == ravlo::log_level::error) why = text;
    // A regular file that failed is looked at from its start, which names
    // the commoner mistakes more plainly (standard input, a pipe or a FIFO
    // was read once, and cannot be again).
    if (regular) {
        const std::string reason = reason_at_start(path);
        if (!reason.empty()) return fail(reason);
    }
    return fail(why.empty() ? std::string("not a song file that can be read")
                            : "not a song file that can be read (" + why + ")");
}
