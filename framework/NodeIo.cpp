// The node's formatted instrument I/O family: each member hands its arguments, the default
// time-out and flag and the node's current texts to the session of GetIO().
#include "framework/Node.h"

#include <oleauto.h>

#include <cstdio>

#include "com/bstr.h"
#include "framework/portable/EnumCommand.h"

namespace zelk::framework {

namespace {

// The element type codes of array reads by VARIANT type; VT_BSTR only for lists.
struct ElementTypeRow {
    VARTYPE type;
    IoElementType element;
    bool listsOnly;
};
// Each row opens one VARIANT type to array reads, and a type without a row is refused before the
// session is asked. A new row serves both lists and blocks unless its last field is true.
constexpr ElementTypeRow kElementTypes[] = {
    {VT_UI1, IoElementType::UInt8, false}, {VT_I2, IoElementType::Int16, false},
    {VT_I4, IoElementType::Int32, false},  {VT_R4, IoElementType::Float, false},
    {VT_R8, IoElementType::Double, false}, {VT_BSTR, IoElementType::Text, true},
};

// False for a type outside the table.
bool ElementTypeOf(VARTYPE type, IoArrayMode mode, IoElementType& element) noexcept {
    // The match is on the exact type value, so a type carrying VT_ARRAY or VT_BYREF is not found.
    // VT_BSTR passes the second test only in list mode; in block mode the scan runs on past its
    // row and ends in false. The output is written only on a match, so callers must look at the
    // result before using it.
    for (const ElementTypeRow& row : kElementTypes) {
        if (row.type == type && (!row.listsOnly || mode == IoArrayMode::List)) {
            element = row.element;
            return true;
        }
    }
    return false;
}

// The SAFEARRAY of a VARIANT that holds one, through VT_BYREF when set; null otherwise.
SAFEARRAY* ArrayOf(const VARIANT& value) noexcept {
    // The type is a set of flags over an element type: VT_ARRAY is 0x2000 and VT_BYREF 0x4000. An
    // array of doubles held directly has 0x2005, one held by reference 0x6005.
    if ((value.vt & VT_ARRAY) == 0) {
        return nullptr;
    }
    // Both pointers lie in the same union, so the flag must decide which one is read. The result
    // is borrowed in both cases: the VARIANT, or the variable it refers to, still owns the array,
    // and it must not be destroyed here.
    if ((value.vt & VT_BYREF) != 0) {
        return value.pparray != nullptr ? *value.pparray : nullptr;
    }
    return value.parray;
}

}  // namespace

HRESULT CNode::IoFormat::Resolve(std::string& text) const {
    text.clear();
    // A format given as a view is text by construction, so it skips the resource test below, which
    // applies only to plain pointers.
    if (m_isView) {
        text.assign(m_view);
        return S_OK;
    }
    // Null must be caught before the range test, since as a number it is 0 and would be looked up
    // as a string resource. It resolves to an empty format and counts as success.
    if (m_text == nullptr) {
        return S_OK;
    }
    // The usual Windows convention for passing a resource number in a pointer: values below
    // 0x10000 are never valid text addresses. A pointer value of 0x65 loads string 101, while a
    // real address is copied as text.
    const auto number = reinterpret_cast<ULONG_PTR>(m_text);
    if (number >= 0x10000) {
        text.assign(m_text);
        return S_OK;
    }
    // A string resource of this module: its text in the thread's code page.
    const wchar_t* resource = nullptr;
    // With a buffer size of 0, LoadStringW copies nothing: it stores a pointer to the read-only
    // resource in the variable and returns its length in characters. That is why the address of
    // the pointer is passed in place of a buffer.
    const int length = LoadStringW(FrameworkModule(), static_cast<UINT>(number),
                                   reinterpret_cast<LPWSTR>(&resource), 0);
    // A resource that cannot be found leaves the text empty and still returns S_OK, so the caller
    // goes on with an empty format.
    if (length <= 0 || resource == nullptr) {
        return S_OK;
    }
    // The resource text need not end in a null character, so the returned length has to bound the
    // view.
    return com::WideToNarrow(std::wstring_view(resource, static_cast<std::size_t>(length)),
                             CP_THREAD_ACP, text);
}

std::string_view CNode::CurrentWriteText() const noexcept {
    // The view points into the node's own list and is valid only while the first text stays in
    // place and unchanged. Callers fetch it inside the I/O step and pass it straight on.
    return m_ioWriteTexts.empty() ? std::string_view() : std::string_view(m_ioWriteTexts.front());
}

std::string_view CNode::CurrentReadText() const noexcept {
    return m_ioReadTexts.empty() ? std::string_view() : std::string_view(m_ioReadTexts.front());
}

// ---- Formatted writes and queries
// ----------------------------------------------------------------

namespace {

// A formatted write or query by the format, then the flush.
HRESULT WriteAndFlush(IIoSession& io, IoWriteMode mode, std::string_view format,
                      IoArguments values) {
    // Both steps use the default time-out, so a caller with a time-out of its own cannot use this
    // helper. The flush is skipped when the write fails, and the write's status is returned.
    const HRESULT hr = io.WriteFormatted(mode, format, values, CNode::kIoDefaultTimeout);
    return FAILED(hr) ? hr : io.Flush(true, CNode::kIoDefaultTimeout);
}

}  // namespace

HRESULT CNode::IoWriteFormatted(IoArguments values) {
    return WithIo([&](IIoSession& io) {
        return WriteAndFlush(io, IoWriteMode::Command, CurrentWriteText(), values);
    });
}

HRESULT CNode::IoWrite() {
    return WithIo([&](IIoSession& io) {
        return io.WriteText(IoWriteMode::Command, CurrentWriteText(), true, kIoDefaultTimeout);
    });
}

HRESULT CNode::IoWriteQueryFormatted(IoArguments values) {
    return WithIo([&](IIoSession& io) {
        return WriteAndFlush(io, IoWriteMode::Query, CurrentWriteText(), values);
    });
}

HRESULT CNode::IoWriteQuery() {
    return WithIo([&](IIoSession& io) {
        return io.WriteText(IoWriteMode::Query, CurrentWriteText(), true, kIoDefaultTimeout);
    });
}

HRESULT CNode::IoQueryFormatted(std::int32_t timeout, IoArguments values, IoOutputs outputs) {
    return WithIo([&](IIoSession& io) {
        // The write and flush are spelled out here because WriteAndFlush would impose the default
        // time-out, whereas this method applies the caller's to all three steps.
        HRESULT hr = io.WriteFormatted(IoWriteMode::Query, CurrentWriteText(), values, timeout);
        if (SUCCEEDED(hr)) {
            hr = io.Flush(true, timeout);
        }
        return FAILED(hr) ? hr : io.ReadFormatted(CurrentReadText(), outputs, timeout);
    });
}

HRESULT CNode::IoWriteWithFormat(IoFormat format, IoArguments values) {
    return WithIo([&](IIoSession& io) {
        std::string text;
        const HRESULT hr = format.Resolve(text);
        return FAILED(hr) ? hr : WriteAndFlush(io, IoWriteMode::Command, text, values);
    });
}

HRESULT CNode::IoWriteQueryWithFormat(IoFormat format, IoArguments values) {
    return WithIo([&](IIoSession& io) {
        std::string text;
        const HRESULT hr = format.Resolve(text);
        return FAILED(hr) ? hr : WriteAndFlush(io, IoWriteMode::Query, text, values);
    });
}

HRESULT CNode::IoWriteBytes(std::string_view text, const void* data, std::int32_t value,
                            std::int32_t timeout) {
    return WithIo([&](IIoSession& io) {
        // The array and the view of the leading text are only borrowed by the call and live until
        // it returns. The value stands before the data, and both are handed over in that order.
        const IoArgument values[] = {value, data};
        return io.WriteWithLeadingText(text, "%#$Cs", timeout, values);
    });
}

HRESULT CNode::IoQueryWithFormat(IoFormat format, std::string& out, IoArguments values) {
    return WithIo([&](IIoSession& io) {
        std::string text;
        HRESULT hr = format.Resolve(text);
        if (SUCCEEDED(hr)) {
            hr = WriteAndFlush(io, IoWriteMode::Query, text, values);
        }
        // The response is read only after the format was resolved, written and flushed; any
        // earlier failure leaves the output untouched by this method.
        return FAILED(hr) ? hr : io.ReadText(out, true, kIoDefaultTimeout);
    });
}

HRESULT CNode::IoQueryResponse(std::string& out, std::int32_t timeout) {
    return WithIo([&](IIoSession& io) {
        const HRESULT hr =
            io.WriteText(IoWriteMode::Query, CurrentWriteText(), true, kIoDefaultTimeout);
        return FAILED(hr) ? hr : io.ReadText(out, true, timeout);
    });
}

// ---- Plain session operations ----------------------------------------------------------------

HRESULT CNode::IoClear() {
    return WithIo([](IIoSession& io) { return io.Clear(); });
}

HRESULT CNode::IoReadWord(std::int32_t* value) {
    return WithIo([&](IIoSession& io) {
        // The session delivers a signed 16-bit word, which is widened with its sign: the bits
        // 0xFFFF reach the caller as -1, not 65535. The local also keeps the caller's variable
        // unchanged when the read fails.
        std::int16_t word = 0;
        const HRESULT hr = io.ReadWord(&word);
        // A null output is accepted: the word is still read from the session and then dropped.
        if (SUCCEEDED(hr) && value != nullptr) {
            *value = word;
        }
        return hr;
    });
}

HRESULT CNode::IoControlValue(std::int32_t value) {
    return WithIo([&](IIoSession& io) { return io.ControlValue(value); });
}

HRESULT CNode::IoControlPointer(void* value) {
    return WithIo([&](IIoSession& io) { return io.ControlPointer(value); });
}

HRESULT CNode::IoControlValue2(std::int32_t value) {
    return WithIo([&](IIoSession& io) { return io.ControlValue2(value); });
}

HRESULT CNode::IoFlush(bool flag, std::int32_t timeout) {
    return WithIo([&](IIoSession& io) { return io.Flush(flag, timeout); });
}

HRESULT CNode::IoClearBuffers(std::int32_t selector, std::int32_t timeout) {
    // The selector is checked before the session is fetched, so a wrong one gives a plain
    // E_INVALIDARG with no error report, even on a node without a session.
    std::int32_t code = 0;
    switch (selector) {
        case 16:
            code = 0;
            break;
        case 32:
            code = 1;
            break;
        case 48:
            code = 2;
            break;
        default:
            return E_INVALIDARG;
    }
    return WithIo([&](IIoSession& io) { return io.Buffers(code, timeout); });
}

// ---- Booleans ---------------------------------------------------------------------------------

HRESULT CNode::IoReadBoolean(VARIANT_BOOL* out, std::int32_t timeout) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = VARIANT_FALSE;
    // Because the output was set to false first, a failed or unrecognized response leaves false
    // here. A direct call of ReadBooleanResponse leaves whatever the caller had stored.
    return ReadBooleanResponse(out, timeout);
}

HRESULT CNode::ReadBooleanResponse(VARIANT_BOOL* out, std::int32_t timeout) {
    if (out == nullptr) {
        return E_POINTER;
    }
    // The session call has its own guard inside IoQueryResponse. This outer one covers the strings
    // built here, so that running out of memory while composing the report also becomes
    // E_OUTOFMEMORY.
    return GuardedStep([&]() -> HRESULT {
        std::string response;
        // This is a full query, not just a read: the node's current write text is sent first and
        // the answer is then read as text.
        const HRESULT hr = IoQueryResponse(response, timeout);
        if (FAILED(hr)) {
            return hr;
        }
        const CEnumCommandConverter<std::int16_t>* converter = GetVariantBoolConverter();
        if (converter == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::string model;
        std::int16_t value = 0;
        // The conversion depends on the model, so a failure to get the model ends in the same
        // report as a text the converter does not know. The output is assigned only when both
        // succeed.
        if (SUCCEEDED(GetInstrumentModel(model)) &&
            converter->ConvertFromString(model, response, value)) {
            *out = value;
            // Returns the query's own status, so a success code other than S_OK reaches the
            // caller.
            return hr;
        }
        const CCallContext* context = nullptr;
        // A missing call context does not stop the report; the method name is then empty. With a
        // display name of "Foo" and the response "MAYBE", the detail reads: Method Foo received
        // unrecognized string 'MAYBE'.
        const std::string method = SUCCEEDED(GetCallContext(&context)) && context != nullptr
                                       ? context->GetDisplayName()
                                       : std::string();
        std::string detail = "Method ";
        detail.append(method)
            .append(" received unrecognized string '")
            .append(response)
            .append("'.");
        IErrorReporter* reporter = GetErrorReporter();
        return reporter != nullptr ? reporter->UnexpectedResponse(detail)
                                   : MessageResult(MessageId::UnexpectedResponse);
    });
}

// ---- Texts ----------------------------------------------------------------------------------

HRESULT CNode::IoReadText(std::string& out, std::int32_t timeout) {
    return WithIo([&](IIoSession& io) { return io.ReadText(out, true, timeout); });
}

HRESULT CNode::IoReadText(std::string& out, std::int32_t /*unused*/, std::int32_t timeout,
                          bool keep) {
    return WithIo([&](IIoSession& io) {
        std::string saved;
        // The setting is fetched even when it is to be kept, so a session that cannot supply it
        // fails the call before anything is read.
        HRESULT hr = io.GetTextSetting(saved);
        if (FAILED(hr)) {
            return hr;
        }
        if (!keep) {
            hr = io.SetTextSetting({});
            if (FAILED(hr)) {
                return hr;
            }
        }
        hr = io.ReadText(out, true, timeout);
        // The saved setting goes back whether or not the read succeeded, since later reads on the
        // same session would otherwise run with the empty one. The status returned is that of the
        // read; the result of putting the setting back does not replace it.
        if (!keep) {
            io.SetTextSetting(saved);
        }
        return hr;
    });
}

HRESULT CNode::IoWriteText(std::string_view text, std::int32_t timeout) {
    return WithIo(
        [&](IIoSession& io) { return io.WriteText(IoWriteMode::Command, text, true, timeout); });
}

HRESULT CNode::IoWriteQueryText(std::string_view text, std::int32_t timeout) {
    return WithIo(
        [&](IIoSession& io) { return io.WriteText(IoWriteMode::Query, text, true, timeout); });
}

HRESULT CNode::IoWriteValue(std::string_view text, bool flag, std::int32_t timeout) {
    return WithIo(
        [&](IIoSession& io) { return io.WriteText(IoWriteMode::Command, text, flag, timeout); });
}

HRESULT CNode::IoReadValue(std::string& out, std::int32_t timeout) {
    return IoReadText(out, timeout);
}

// ---- VARIANT values -----------------------------------------------------------------------

HRESULT CNode::IoWriteValue(const VARIANT& value, bool flag, std::int32_t timeout) {
    IoNumber number;
    // The type must match exactly: VT_BYREF | VT_I4 (0x4003) or VT_BOOL ends in E_INVALIDARG, and
    // no coercion is tried. The check comes before the session is fetched, so a wrong type is
    // refused without an error report.
    switch (value.vt) {
        case VT_UI1:
            number = value.bVal;
            break;
        case VT_I2:
            number = value.iVal;
            break;
        case VT_I4:
            // The VARIANT field is a LONG, which on Windows is a different type from std::int32_t
            // although equally wide; the cast selects the 32-bit integer form of the number.
            number = static_cast<std::int32_t>(value.lVal);
            break;
        case VT_R4:
            number = value.fltVal;
            break;
        case VT_R8:
            number = value.dblVal;
            break;
        default:
            return E_INVALIDARG;
    }
    return WithIo([&](IIoSession& io) { return io.WriteNumber(number, flag, timeout); });
}

HRESULT CNode::IoReadValue(std::int32_t /*unused*/, VARIANT* out, bool flag, std::int32_t timeout) {
    return WithIo([&](IIoSession& io) {
        double value = 0.0;
        HRESULT hr = io.ReadNumber(IoNumberOut(&value), flag, timeout);
        if (FAILED(hr)) {
            return hr;
        }
        // The output is checked after the read, so with a null pointer the number has already been
        // taken from the session when E_POINTER is returned.
        if (out == nullptr) {
            return E_POINTER;
        }
        // Frees whatever the VARIANT held, such as a string or an array, before it is overwritten.
        // The caller must therefore pass an initialised VARIANT. If clearing fails, the VARIANT
        // does not receive the number and the clearing error is returned.
        const HRESULT cleared = VariantClear(out);
        if (FAILED(cleared)) {
            return cleared;
        }
        out->vt = VT_R8;
        out->dblVal = value;
        return hr;
    });
}

// ---- Arrays ----------------------------------------------------------------------------------

namespace {

// Reads into a new SAFEARRAY and hands it out in the VARIANT (VT_ARRAY | its element type).
HRESULT ReadVariantArray(IIoSession& io, IoArrayMode mode, IoElementType element, VARIANT* out,
                         std::int32_t timeout) {
    // Checked before the session is asked, so a null output costs no response.
    if (out == nullptr) {
        return E_POINTER;
    }
    SAFEARRAY* array = nullptr;
    HRESULT hr = io.ReadSafeArray(mode, element, &array, timeout);
    if (FAILED(hr)) {
        return hr;
    }
    VARTYPE type = VT_EMPTY;
    // The type is taken from the array the session made, not from the requested element code, so
    // the VARIANT's type agrees with its contents. A session that reports success but leaves no
    // array gives E_POINTER.
    const HRESULT typeResult = array != nullptr ? SafeArrayGetVartype(array, &type) : E_POINTER;
    if (FAILED(typeResult)) {
        // Until the VARIANT takes it over, the new array belongs to this function and must be
        // destroyed on an early exit.
        if (array != nullptr) {
            SafeArrayDestroy(array);
        }
        return typeResult;
    }
    // The VARIANT is initialised, not cleared: it may arrive uninitialised, and anything it
    // already holds is overwritten without being freed. This differs from the single-value read
    // into a VARIANT, which clears its output.
    VariantInit(out);
    // An array of doubles (VT_R8, 5) becomes type 0x2005, an array of strings (VT_BSTR, 8) becomes
    // 0x2008. From here on the caller frees the array, normally through VariantClear.
    out->vt = static_cast<VARTYPE>(type | VT_ARRAY);
    out->parray = array;
    return hr;
}

}  // namespace

HRESULT CNode::WriteArrayAs(IoArrayMode mode, const VARIANT& array, bool flag,
                            std::int32_t timeout) {
    return WithIo([&](IIoSession& io) {
        // This test runs inside the I/O step, so a node without a session reports that first, even
        // for a VARIANT that holds no array. An array pointer that is null gives E_INVALIDARG as
        // well.
        SAFEARRAY* elements = ArrayOf(array);
        return elements != nullptr ? io.WriteSafeArray(mode, elements, flag, timeout)
                                   : E_INVALIDARG;
    });
}

HRESULT CNode::WriteArrayAs(IoArrayMode mode, SAFEARRAY* array, bool flag, std::int32_t timeout) {
    // The pointer goes to the session as it is; unlike the VARIANT form, a null array is not
    // filtered out here.
    return WithIo([&](IIoSession& io) { return io.WriteSafeArray(mode, array, flag, timeout); });
}

HRESULT CNode::WriteArrayAs(IoArrayMode mode, IoElementType type, IoArrayData data, bool flag,
                            std::int32_t timeout) {
    return WithIo([&](IIoSession& io) { return io.WriteArray(mode, type, data, flag, timeout); });
}

HRESULT CNode::ReadArrayAs(IoArrayMode mode, VARTYPE type, IoArrayBuffer buffer,
                           std::int32_t timeout) {
    IoElementType element{};
    // The type is translated before the session is fetched, so an unsupported one returns
    // E_INVALIDARG without an error report, whether or not there is a session.
    if (!ElementTypeOf(type, mode, element)) {
        return E_INVALIDARG;
    }
    return WithIo([&](IIoSession& io) { return io.ReadArray(mode, element, buffer, timeout); });
}

HRESULT CNode::ReadArrayAs(IoArrayMode mode, VARTYPE type, VARIANT* out, std::int32_t timeout) {
    IoElementType element{};
    if (!ElementTypeOf(type, mode, element)) {
        return E_INVALIDARG;
    }
    return WithIo(
        [&](IIoSession& io) { return ReadVariantArray(io, mode, element, out, timeout); });
}

// The list and block members below differ only in the mode they fix; checks and session calls
// belong to WriteArrayAs and ReadArrayAs, so a change made there reaches both families.
HRESULT CNode::IoWriteList(const VARIANT& array, bool flag, std::int32_t timeout) {
    return WriteArrayAs(IoArrayMode::List, array, flag, timeout);
}
HRESULT CNode::IoWriteList(SAFEARRAY* array, bool flag, std::int32_t timeout) {
    return WriteArrayAs(IoArrayMode::List, array, flag, timeout);
}
HRESULT CNode::IoWriteList(IoElementType type, IoArrayData data, bool flag, std::int32_t timeout) {
    return WriteArrayAs(IoArrayMode::List, type, data, flag, timeout);
}
HRESULT CNode::IoWriteBlock(const VARIANT& array, bool flag, std::int32_t timeout) {
    return WriteArrayAs(IoArrayMode::Block, array, flag, timeout);
}
HRESULT CNode::IoWriteBlock(SAFEARRAY* array, bool flag, std::int32_t timeout) {
    return WriteArrayAs(IoArrayMode::Block, array, flag, timeout);
}
HRESULT CNode::IoWriteBlock(IoElementType type, IoArrayData data, bool flag, std::int32_t timeout) {
    return WriteArrayAs(IoArrayMode::Block, type, data, flag, timeout);
}
HRESULT CNode::IoReadList(VARTYPE type, IoArrayBuffer buffer, std::int32_t timeout) {
    return ReadArrayAs(IoArrayMode::List, type, buffer, timeout);
}
HRESULT CNode::IoReadList(VARTYPE type, VARIANT* out, std::int32_t timeout) {
    return ReadArrayAs(IoArrayMode::List, type, out, timeout);
}
// In block mode the type table leaves out strings: VT_BSTR returns E_INVALIDARG here, while
// IoReadList accepts it.
HRESULT CNode::IoReadBlock(VARTYPE type, IoArrayBuffer buffer, std::int32_t timeout) {
    return ReadArrayAs(IoArrayMode::Block, type, buffer, timeout);
}
HRESULT CNode::IoReadBlock(VARTYPE type, VARIANT* out, std::int32_t timeout) {
    return ReadArrayAs(IoArrayMode::Block, type, out, timeout);
}

}  // namespace zelk::framework
