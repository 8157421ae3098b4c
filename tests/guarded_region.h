// Room for a buffer between two inaccessible pages: a kernel that reads or
// writes before the first element or past the last one it may touch faults.
#pragma once

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace skarvel {

class GuardedRegion {
public:
    explicit GuardedRegion(size_t bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (bytes + page_ - 1) / page_ * page_;
        base_ = static_cast<char*>(mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + usable_, page_, PROT_NONE);
    }
    ~GuardedRegion() { munmap(base_, usable_ + 2 * page_); }
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    // Right after the first guard page, or count elements ending at the second.
    template <typename T>
    T* Starting() {
        return reinterpret_cast<T*>(base_ + page_);
    }
    template <typename T>
    T* Ending(size_t count) {
        return reinterpret_cast<T*>(base_ + page_ + usable_) - count;
    }

private:
    size_t page_ = 0, usable_ = 0;
    char* base_ = nullptr;
};

}  // namespace skarvel
#endif
