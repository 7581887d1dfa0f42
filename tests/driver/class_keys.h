// The registry keys of the driver's four COM classes, as their registry scripts write them: one
// row per class, shared by the tests of the scripts and of the DLL's registration.
#pragma once

#include <windows.h>

#include "ZelkMultifunction.h"

namespace zelk::driver_test {

struct ClassKeys {
    const CLSID* clsid;
    const wchar_t* progId;  // version-independent; the versioned one appends ".1"
    const wchar_t* description;
};

inline const ClassKeys kClassKeys[] = {
    {&CLSID_ZelkMultifunction, L"ZelkMultifunction.ZelkMultifunction", L"ZelkMultifunction Class"},
    {&CLSID_ZelkMultifunctionDacChannel, L"ZelkMultifunction.DacChannel",
     L"ZelkMultifunctionDacChannel Class"},
    {&CLSID_ZelkMultifunctionCounterChannel, L"ZelkMultifunction.CounterChannel",
     L"ZelkMultifunctionCounterChannel Class"},
    {&CLSID_ZelkMultifunctionDioChannel, L"ZelkMultifunction.DioChannel",
     L"ZelkMultifunctionDioChannel Class"},
};

}  // namespace zelk::driver_test
