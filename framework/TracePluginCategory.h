// The component category of trace plug-ins. A plug-in is a COM class registered as implementing
// this category ("Implemented Categories" of its CLSID) that offers IDispatch with a method
//
//     OnTraceEvent(processId: unsigned long, baseName: BSTR, kind: long (always 1),
//                  record: BSTR)
//
// which receives each finished top-level trace record (one "Method" element with the records of
// the calls nested in it, ending with CR LF). Plug-ins are looked up when a trace starts.
#pragma once

#include <windows.h>

#include <guiddef.h>

namespace zelk::framework {

// {0DC6CF14-43FF-4517-ADBC-651E18626B9E}
inline constexpr GUID CATID_ZelkTracePlugin = {
    0x0dc6cf14, 0x43ff, 0x4517, {0xad, 0xbc, 0x65, 0x1e, 0x18, 0x62, 0x6b, 0x9e}};

// The name under which a plug-in's IDispatch is asked for its event method.
inline constexpr wchar_t kTracePluginMethodName[] = L"OnTraceEvent";

}  // namespace zelk::framework
