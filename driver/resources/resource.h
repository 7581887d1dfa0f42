// Resource ids of ZelkMultifunction.dll, shared by the resource script and the C++ code.
#pragma once

// REGISTRY scripts (language 1033): the server's AppID, then one per COM class; there is no 103.
#define IDR_ZELKMULTIFUNCTION_APPID 101
#define IDR_ZELKMULTIFUNCTION 102
#define IDR_ZELKMULTIFUNCTIONDACCHANNEL 104
#define IDR_ZELKMULTIFUNCTIONCOUNTERCHANNEL 105
#define IDR_ZELKMULTIFUNCTIONDIOCHANNEL 106

// TYPELIB: 1 is the driver's own library; this one the IVI inherent interfaces' library it imports.
#define IDR_IVI_DRIVER_TYPELIB 2

// String table (language 1033). No code of the driver reads these two.
#define IDS_PROJNAME 100
#define IDS_VERSION_30000 30000
