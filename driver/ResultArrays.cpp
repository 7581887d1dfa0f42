/*
 * Turns value lists into SAFEARRAYs in three stages: make every new array, check and destroy the
 * arrays the caller passed, then hand over the new ones. Every check comes before the first
 * destruction, so an early return leaves the caller's variables alone and `made` frees what was
 * built.
 */
#include "driver/ResultArrays.h"

#include <algorithm>
#include <array>
#include <limits>

#include "com/safe_array.h"

namespace zelk::driver {

HRESULT HandOutArrays(std::span<const std::span<const double>> values,
                      std::span<SAFEARRAY** const> targets) noexcept {
    const std::size_t count = values.size();
    if (targets.size() != count || count > kMaxResultArrays) {
        return E_INVALIDARG;
    }
    std::array<com::CComSafeArray<double>, kMaxResultArrays> made;
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i].size() > static_cast<std::size_t>(std::numeric_limits<LONG>::max())) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = made[i].CreateFrom(values[i]);
        if (FAILED(hr)) {
            // Without an array the creation itself failed; with one, filling it did, and that
            // failure keeps its own code.
            return made[i].Get() == nullptr ? E_OUTOFMEMORY : hr;
        }
    }

    // The caller's arrays, each once; all of them must be destroyable before any is destroyed.
    std::array<SAFEARRAY*, kMaxResultArrays> passed{};
    std::size_t passedCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        SAFEARRAY* array = *targets[i];
        const auto end = passed.begin() + static_cast<std::ptrdiff_t>(passedCount);
        if (array == nullptr || std::find(passed.begin(), end, array) != end) {
            continue;
        }
        // SafeArrayDestroy refuses exactly the locked arrays.
        if (array->cLocks != 0) {
            return DISP_E_ARRAYISLOCKED;
        }
        passed[passedCount++] = array;
    }
    for (std::size_t i = 0; i < passedCount; ++i) {
        SafeArrayDestroy(passed[i]);
    }

    for (std::size_t i = 0; i < count; ++i) {
        // Only the last occurrence of a repeated variable receives an array: with targets {p, q,
        // p}, index 0 finds p again later and is skipped, so made[0] frees its array on return.
        const auto later = targets.begin() + static_cast<std::ptrdiff_t>(i) + 1;
        if (std::find(later, targets.end(), targets[i]) == targets.end()) {
            *targets[i] = made[i].Detach();
        }
    }
    return S_OK;
}

}  // namespace zelk::driver
