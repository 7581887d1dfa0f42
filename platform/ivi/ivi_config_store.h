// The IVI Configuration Server's store class and its main interface, by their published ids.
// The driver only reads the store, through IDispatch by member name (the store's interfaces are
// dual), so no interface layout is declared here.
#pragma once

#include <windows.h>

namespace zelk::ivi {

// The store class: {EBC90D48-10D2-4E40-AE35-C993E127B815}.
inline constexpr CLSID kConfigStoreClsid = {
    0xEBC90D48, 0x10D2, 0x4E40, {0xAE, 0x35, 0xC9, 0x93, 0xE1, 0x27, 0xB8, 0x15}};
// IIviConfigStore: {CB1A5E7B-AEE1-4967-B8B8-F490CACAC91E}.
inline constexpr IID kIviConfigStoreIid = {
    0xCB1A5E7B, 0xAEE1, 0x4967, {0xB8, 0xB8, 0xF4, 0x90, 0xCA, 0xCA, 0xC9, 0x1E}};

}  // namespace zelk::ivi
