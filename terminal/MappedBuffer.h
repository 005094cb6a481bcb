// A byte buffer for what a peer sends (request bodies). It takes memory only
// when asked, never ahead of what its owner reserves, and above a small size
// its bytes live in an anonymous mapping of their own: growing it moves pages
// without copying them, and freeing it gives the memory back to the system at
// once, instead of leaving megabytes resident in the allocator's heap.
#pragma once

#include <cstddef>
#include <string_view>

namespace zv {

class TMappedBuffer {
public:
    // Below this capacity the bytes sit in the ordinary heap.
    static constexpr std::size_t kMapFrom = 64 * 1024;

    TMappedBuffer() = default;
    ~TMappedBuffer();
    TMappedBuffer(TMappedBuffer&& o) noexcept;
    TMappedBuffer& operator=(TMappedBuffer&& o) noexcept;
    TMappedBuffer(const TMappedBuffer&) = delete;
    TMappedBuffer& operator=(const TMappedBuffer&) = delete;

    const char* data() const { return data_; }
    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool mapped() const { return mapped_; }
    std::string_view view() const { return {data_ ? data_ : "", size_}; }

    // Room for `total` bytes in all (a mapping rounds up to whole pages).
    // False when the system has no memory for it; the buffer is then unchanged.
    bool Reserve(std::size_t total);
    // The capacity Reserve(total) gives: what the buffer then holds in memory.
    std::size_t CapacityFor(std::size_t total) const;
    // Appends within the reserved room, or grows to just what is needed.
    // Bytes already written at the end (into the free room) are taken as they are.
    bool Append(const void* bytes, std::size_t n);
    // Forgets the bytes and keeps the room for new ones.
    void Reset() { size_ = 0; }
    // Frees everything.
    void Clear();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace zv
