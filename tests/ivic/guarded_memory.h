// Memory that ends at a no-access page, so that a write (or read) one byte past the end faults at
// once instead of going unnoticed.
#pragma once

#include <cstddef>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zelk::testing {

class GuardedMemory {
public:
    // `size` read-write bytes directly below a no-access page. With size 0, Data() is the first
    // byte of the no-access page.
    explicit GuardedMemory(std::size_t size) : size_(size) {
        const std::size_t page = PageSize();
        writable_ = (size + page - 1) / page * page;
        mapped_ = writable_ + page;
#ifdef _WIN32
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ != nullptr && !VirtualProtect(base_ + writable_, page, PAGE_NOACCESS, &old)) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
#else
        void* base =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = base == MAP_FAILED ? nullptr : static_cast<char*>(base);
        if (base_ != nullptr && mprotect(base_ + writable_, page, PROT_NONE) != 0) {
            munmap(base_, mapped_);
            base_ = nullptr;
        }
#endif
        if (base_ == nullptr) {
            throw std::runtime_error("cannot set up a guard page");
        }
    }

    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;

    ~GuardedMemory() {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, mapped_);
#endif
    }

    template <typename T = char>
    T* Data() const {
        return reinterpret_cast<T*>(base_ + writable_ - size_);
    }

private:
    static std::size_t PageSize() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    std::size_t size_;
    std::size_t writable_ = 0;
    std::size_t mapped_ = 0;
    char* base_ = nullptr;
};

}  // namespace zelk::testing
