// The Registrar replacements through which the driver's registry scripts receive its GUIDs: the
// scripts write %APPID%, %LIBID_ZelkMultifunctionLib% and %CLSID_<class>%, and the values are the
// constants widl makes of ZelkMultifunction.idl, so that each GUID is written once, in the IDL.
// The COM server module adds them to every script it runs (AddCommonRGSReplacements).
#pragma once

#include <windows.h>

#include <objbase.h>

#include <array>
#include <string>

#include "ZelkMultifunction.h"
#include "com/module.h"

namespace zelk::driver {

struct RegistryGuid {
    const wchar_t* name;  // the replacement name, written %name% in the scripts
    const GUID* value;
};

inline constexpr std::array<RegistryGuid, 6> kRegistryGuids = {{
    {L"APPID", &APPID_ZelkMultifunction},
    {L"LIBID_ZelkMultifunctionLib", &LIBID_ZelkMultifunctionLib},
    {L"CLSID_ZelkMultifunction", &CLSID_ZelkMultifunction},
    {L"CLSID_ZelkMultifunctionDacChannel", &CLSID_ZelkMultifunctionDacChannel},
    {L"CLSID_ZelkMultifunctionCounterChannel", &CLSID_ZelkMultifunctionCounterChannel},
    {L"CLSID_ZelkMultifunctionDioChannel", &CLSID_ZelkMultifunctionDioChannel},
}};

// Appends every GUID of kRegistryGuids in its registry form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". May throw std::bad_alloc.
inline void AddRegistryGuidReplacements(zelk::com::RegistryReplacements& replacements) {
    for (const RegistryGuid& guid : kRegistryGuids) {
        wchar_t text[39];
        StringFromGUID2(*guid.value, text, static_cast<int>(std::size(text)));
        replacements.emplace_back(guid.name, text);
    }
}

}  // namespace zelk::driver
