/*
 * Grows and frees the buffer in one of two ways, chosen by `mapped_`. Totals below `kMapFrom` stay
 * in a heap block grown with realloc. The first growth to `kMapFrom` or more copies the bytes into
 * a new anonymous mapping rounded to whole pages, and later growths remap that mapping. `Clear`
 * releases the block by whichever way it was taken, and a move hands the block over and leaves the
 * source empty.
 */
#include "MappedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace zv {

namespace {

std::size_t PageSize() {
    // The page size is asked for once; 4096 is used if sysconf gives no positive value.
    static const std::size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return page;
}

std::size_t RoundToPages(std::size_t n) {
    const std::size_t page = PageSize();
    // For example, with 4096-byte pages, n = 70000 becomes 18 pages, which is 73728.
    return (n + page - 1) / page * page;
}

}  // namespace

TMappedBuffer::~TMappedBuffer() { Clear(); }

TMappedBuffer::TMappedBuffer(TMappedBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      mapped_(std::exchange(o.mapped_, false)) {}

TMappedBuffer& TMappedBuffer::operator=(TMappedBuffer&& o) noexcept {
    if (this != &o) {
        Clear();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
}

bool TMappedBuffer::Reserve(std::size_t total) {
    if (total <= capacity_)
        return true;
    // Keeps the `n + page - 1` in RoundToPages from overflowing.
    if (total > std::numeric_limits<std::size_t>::max() - PageSize())
        return false;
    if (total < kMapFrom) {
        // On failure realloc keeps the old block, so the buffer stays unchanged.
        void* p = std::realloc(data_, total);
        if (!p)
            return false;
        data_ = static_cast<char*>(p);
        capacity_ = total;
        return true;
    }
    const std::size_t room = RoundToPages(total);
    if (mapped_) {
        // The kernel moves the pages when the mapping cannot grow where it is.
        void* p = ::mremap(data_, capacity_, room, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            return false;
        data_ = static_cast<char*>(p);
        capacity_ = room;
        return true;
    }
    void* p = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    // First move from the heap into a mapping: the bytes held so far are copied once.
    if (size_)
        std::memcpy(p, data_, size_);
    std::free(data_);
    data_ = static_cast<char*>(p);
    capacity_ = room;
    mapped_ = true;
    return true;
}

std::size_t TMappedBuffer::CapacityFor(std::size_t total) const {
    if (total <= capacity_)
        return capacity_;
    // Gives the same result as Reserve without taking any memory.
    if (total < kMapFrom || total > std::numeric_limits<std::size_t>::max() - PageSize())
        return total;
    return RoundToPages(total);
}

bool TMappedBuffer::Append(const void* bytes, std::size_t n) {
    if (n == 0)
        return true;
    // Overflow of `size_ + n` is checked before reserving.
    if (n > std::numeric_limits<std::size_t>::max() - size_ || !Reserve(size_ + n))
        return false;
    // Bytes already written into the free room at the end are counted without a copy.
    if (bytes != data_ + size_)
        std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

void TMappedBuffer::Clear() {
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    mapped_ = false;
}

}  // namespace zv
