// Reading a fuzz input as a stream of small values.
//
// Targets that drive a sequence of operations take their opcodes and
// arguments from the front of the input; once the input runs out every
// read gives 0, so any input, however short, is a complete program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ravlo_fuzz {

class byte_reader {
public:
    byte_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ == size_; }
    size_t left() const { return size_ - at_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    // The next `count` bytes (fewer when the input ends first).
    const uint8_t* bytes(size_t& count) {
        if (count > left()) count = left();
        const uint8_t* p = data_ + at_;
        at_ += count;
        return p;
    }
    // Text up to the next byte `end` (not included, and consumed) or the input's end.
    std::string field(uint8_t end) {
        std::string out;
        while (at_ < size_ && data_[at_] != end) out.push_back(static_cast<char>(data_[at_++]));
        if (at_ < size_) at_++;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace ravlo_fuzz
