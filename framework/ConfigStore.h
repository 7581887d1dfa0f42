// Reading the IVI Configuration Store. The store's interfaces are dual and only read here, so
// every object is used through IDispatch by member name (GetIDsOfNames, then Invoke): nothing
// depends on the layout of interfaces we cannot see. Collections answer Count and Item (an index
// from 1, or a name). A failing call gives the store's status (the exception's code when Invoke
// reports DISP_E_EXCEPTION); no error report is made here.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "com/com_ptr.h"

namespace zelk::framework {

// Member reads of one store object. Member names are ASCII.
namespace config_store {

// A property's value.
HRESULT GetValue(IDispatch* object, std::string_view member, VARIANT& value);
// A property that holds an object: null (and S_OK) when it holds none.
HRESULT GetChild(IDispatch* object, std::string_view member, com::CComPtr<IDispatch>& child);
// Values converted by the Automation rules; texts into the calling thread's code page; a boolean
// is true when not zero.
HRESULT GetText(IDispatch* object, std::string_view member, std::string& text);
HRESULT GetInteger(IDispatch* object, std::string_view member, std::int32_t& value);
HRESULT GetBoolean(IDispatch* object, std::string_view member, bool& value);
// A collection's Count and Item; an item that is no object is E_POINTER.
HRESULT GetCount(IDispatch* collection, std::int32_t& count);
HRESULT GetItem(IDispatch* collection, std::int32_t index, com::CComPtr<IDispatch>& item);
HRESULT GetItem(IDispatch* collection, BSTR name, com::CComPtr<IDispatch>& item);

}  // namespace config_store

// Creates the store (every class context), puts it into the running state, asks it for
// IIviConfigStore and deserializes it from its process-default location (or, when that is empty,
// its master location). A failure of any step: no store.
HRESULT OpenConfigStore(com::CComPtr<IDispatch>& store);
// The store's driver session of that name, or null (any failure: none). E_INVALIDARG without a
// store.
HRESULT GetDriverSession(IDispatch* store, BSTR name, com::CComPtr<IDispatch>& session);
// The store's software module of that name, or null (any failure: none).
HRESULT GetSoftwareModule(IDispatch* store, BSTR name, com::CComPtr<IDispatch>& module);

}  // namespace zelk::framework
