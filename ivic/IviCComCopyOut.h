// The IVI-C buffer rules at the COM boundary (Windows): a caller's string to a BSTR, a BSTR to a
// caller's buffer, a SAFEARRAY of double to a caller's array. Texts are converted with the given
// code page, the calling thread's ANSI code page unless said otherwise. Nothing is recorded with
// a session.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string_view>

#include "com/bstr.h"
#include "visa/visa_types.h"

namespace zelk::ivic {

// A new BSTR holding the text (a null text gives the null BSTR, which COM reads as empty).
// Throws std::bad_alloc when the text cannot be converted.
com::CComBSTR ViStringToBstr(const char* text, UINT codePage = CP_THREAD_ACP);
com::CComBSTR TextToBstr(std::string_view text, UINT codePage = CP_THREAD_ACP);

// The string rule (see CopyTextToViBuffer) for a BSTR that may be null (the empty text), and for
// one held by a wrapper (an empty wrapper counts as the null BSTR). Throws std::bad_alloc when
// the text cannot be converted.
ViInt32 CopyBstrToViBuffer(BSTR source, ViChar* buffer, ViInt32 bufferSize);
ViInt32 CopyBstrWrapperToViBuffer(const com::CComBSTR& source, ViChar* buffer, ViInt32 bufferSize);

// The array rule (see CopyArrayToViArray) for what a COM method returned: a null source is no
// array; a source that is not a one-dimensional array of double, or whose bounds or data cannot
// be read, is unreadable (0x80000000). The values counted are those between the array's bounds.
// actualSize must not be null.
ViStatus CopySafeArrayToViArray(SAFEARRAY* source, ViReal64* array, ViInt32 arraySize,
                                ViInt32* actualSize) noexcept;

}  // namespace zelk::ivic
