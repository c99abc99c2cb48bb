// A streaming XML serialiser: elements, attributes and text written straight
// out as they come, without a document tree, in the bytes that libxml2's own
// serialiser gives a document without a declared encoding.
//
// That means: attribute values in double quotes with &lt; &gt; &amp; &quot;
// and tab, line feed and carriage return as character references; element
// text with &lt; &gt; &amp; and a carriage return as "&#xD;"; every character
// beyond ASCII as a hexadecimal character reference ("&#xE9;"); an element
// without content closed as "<name .../>". Text and attribute values pass
// through xml_safe_text first: what XML 1.0 cannot hold is written as
// U+FFFD, so whatever is written reads back.
//
// The output collects in a buffer that goes to a stdio stream whenever it
// fills up, or stays in memory when there is no stream.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ravlo {

class xml_output {
public:
    // Output to `stream` (not closed here), or kept in memory for null.
    explicit xml_output(std::FILE* stream = nullptr);
    xml_output(const xml_output&) = delete;
    xml_output& operator=(const xml_output&) = delete;

    // Markup or text written as it is.
    void raw(std::string_view text);
    // "<name": the start of a start tag; attributes may follow.
    void open(std::string_view name);
    // One attribute of the open start tag.
    void attribute(std::string_view name, long long value);
    void attribute(std::string_view name, std::string_view value);
    // ">": the start tag is complete and content follows.
    void content();
    // Element text, escaped; only after content().
    void text(std::string_view value);
    void number(long long value);
    // "</name>", or "/>" when the start tag is still open.
    void close(std::string_view name);

    // Hands everything written so far to the stream; false once anything
    // could not be written (nothing more is written then).
    bool flush();
    // The errno value of the failed write; 0 while all went well.
    int error() const { return error_; }
    // What was written, for an output without stream.
    const std::string& buffered() const { return buffer_; }

private:
    // Writes the buffer out once it holds this much.
    static constexpr std::size_t flush_size = 64 * 1024;

    // ' name="': the start of an attribute.
    void attribute_start(std::string_view name);
    void append_decimal(long long value);
    // Appends `value` escaped; `in_attribute` chooses the attribute rules.
    void append_escaped(std::string_view value, bool in_attribute);
    void maybe_flush() {
        if (stream_ != nullptr && buffer_.size() >= flush_size) flush();
    }

    std::FILE* stream_;
    std::string buffer_;
    bool tag_open_ = false;
    int error_ = 0;
};

}  // namespace ravlo
