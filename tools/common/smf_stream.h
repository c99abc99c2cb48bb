// A format 0 Standard MIDI File written while its track is still being
// made. The header chunk and the track chunk's head go first with the
// track's length left open, the events follow piece by piece as the
// rendering hands them over, and at the end the end-of-track event closes
// the track and its length is written into the head. So the file never has
// to be held in memory whole: what is written is what a file made in one
// piece (smf_format0) holds, byte for byte.
//
// The length goes in at offset 18 of the file's descriptor, so the output
// must be a file that can be written at an offset: the temporary file of a
// file_output that replaces its target (file_output::replaces()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/file_output.h"

class smf_stream {
public:
    // Starts the file in `out` (which outlives this) with the given division.
    smf_stream(ravlo::file_output& out, int division);

    // Appends track event bytes; false once anything failed.
    bool write(const std::uint8_t* bytes, std::size_t length);
    // Ends the track and fills in its length; false on a failed write, or
    // when the track is longer than a track chunk can say (errno EFBIG).
    // The caller commits the output afterwards.
    bool finish();

private:
    ravlo::file_output& out_;
    std::uint64_t events_ = 0;  // event bytes written after the head
    bool failed_ = false;
};
