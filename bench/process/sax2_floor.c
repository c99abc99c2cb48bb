/* The floor of reading a song file: libxml2's SAX2 push parser on the file,
 * 64 KiB at a time, with callbacks for start tags, end tags and text that
 * do nothing, building nothing, with the options song_load parses with
 * (no network, no entity substitution). What song_load costs beyond this
 * is the song reader's own work.
 *
 *   sax2_floor SONG      exit status 0 when the file is well-formed
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <libxml/parser.h>

static void start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                          int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                          const xmlChar** attributes) {
    (void)ctx, (void)localname, (void)prefix, (void)uri, (void)nb_namespaces, (void)namespaces;
    (void)nb_attributes, (void)nb_defaulted, (void)attributes;
}

static void end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    (void)ctx, (void)localname, (void)prefix, (void)uri;
}

static void characters(void* ctx, const xmlChar* ch, int len) { (void)ctx, (void)ch, (void)len; }

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sax2_floor SONG\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = start_element;
    sax.endElementNs = end_element;
    sax.characters = characters;
    static char buffer[64 * 1024];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return 1;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, NULL, buffer, got < 4 ? (int)got : 4, argv[1]);
    if (ctxt == NULL) return 1;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    int offset = got < 4 ? (int)got : 4;
    int failed = 0;
    while (!failed && got > 0) {
        if (got > offset) failed = xmlParseChunk(ctxt, buffer + offset, (int)(got - offset), 0) != 0;
        offset = 0;
        got = read(fd, buffer, sizeof buffer);
    }
    if (!failed) failed = xmlParseChunk(ctxt, NULL, 0, 1) != 0;
    failed |= !ctxt->wellFormed;
    xmlFreeParserCtxt(ctxt);
    close(fd);
    return failed ? 1 : 0;
}
