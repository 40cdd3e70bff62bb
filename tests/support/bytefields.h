/*
 * Writes and reads unsigned little-endian integers at byte offsets, least significant byte first.
 * For example, put32 with 0x12345678 at offset 4 stores 78 56 34 12 in bytes 4 to 7, and get32 at
 * offset 4 gives back 0x12345678.
 */
#ifndef ORVZELT_BYTEFIELDS_H
#define ORVZELT_BYTEFIELDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvtest {

// Little-endian fields of channel packets and of the legacy channel handle, at byte offsets.

inline void put16(std::uint8_t* bytes, std::size_t offset, std::uint32_t value)
{
    // Only the low 16 bits of value are stored; higher bits are dropped.
    for (int i = 0; i < 2; ++i)
        bytes[offset + i] = std::uint8_t(value >> (8 * i));
}

inline void put32(std::uint8_t* bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = std::uint8_t(value >> (8 * i));
}

inline void put64(std::uint8_t* bytes, std::size_t offset, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[offset + i] = std::uint8_t(value >> (8 * i));
}

inline void put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    // Writes into existing storage: the vector must already hold offset + 2 bytes, since it is not
    // resized.
    put16(bytes.data(), offset, value);
}

inline void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    put32(bytes.data(), offset, value);
}

inline std::uint32_t get32(const std::uint8_t* bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) | (std::uint32_t(bytes[offset + 1]) << 8)
           | (std::uint32_t(bytes[offset + 2]) << 16) | (std::uint32_t(bytes[offset + 3]) << 24);
}

inline std::uint64_t get64(const std::uint8_t* bytes, std::size_t offset)
{
    // The low word comes from offset and the high word from offset + 4.
    return std::uint64_t(get32(bytes, offset)) | (std::uint64_t(get32(bytes, offset + 4)) << 32);
}

}  // namespace orvtest

#endif
