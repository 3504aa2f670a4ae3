#pragma once
// Reads fixed-size values off the front of a fuzzer's input; past the end every value is zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lumenfold::fuzzing {

class FuzzBytes {
public:
    FuzzBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take() {
        T value{};
        const std::size_t n = sizeof(T) <= size_ ? sizeof(T) : size_;
        if (n > 0) std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    const std::uint8_t* rest() const { return data_; }
    std::size_t rest_size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

inline void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace lumenfold::fuzzing
