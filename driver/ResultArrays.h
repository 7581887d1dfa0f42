// The arrays of measurement values that the bridges hand out (ReadFifo, ReadLatest): each a new
// one-dimensional SAFEARRAY of VT_R8 with lower bound 0 and exactly one element per value, so an
// empty list gives an empty array, never a null pointer.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstddef>
#include <span>

namespace zelk::driver {

// The most arrays one call hands out (ReadFifo's Data, Time and Fraction).
inline constexpr std::size_t kMaxResultArrays = 3;

// Makes one array of each value list, every one sized by its own list, and only when all of them
// are complete puts them into the caller's variables `targets` (in the order of `values`).
// Before that, every array the caller passed in a variable (non-null) is destroyed, an array
// passed in more than one variable once; when one variable is given twice it keeps the last new
// array and the other is freed.
// Failures leave every variable as the caller passed it and free the new arrays:
//   E_OUTOFMEMORY         an array could not be created (the bridge reports message 20)
//   DISP_E_ARRAYISLOCKED  an array the caller passed is locked, so it cannot be destroyed
//   E_INVALIDARG          the two spans differ in length or hold more than kMaxResultArrays
//   otherwise             the failure of filling an array
HRESULT HandOutArrays(std::span<const std::span<const double>> values,
                      std::span<SAFEARRAY** const> targets) noexcept;

}  // namespace zelk::driver
