// The IVI-C attribute table (Windows): for each attribute ID its type and its getter and setter
// callbacks. The rows are generated from ivic/attributes.txt (IviCAttributeRows); the process-wide
// CIviCAttributeMap indexes them by ID on first use and serves the ten accessors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <unordered_map>
#include <variant>

#include "visa/visa_types.h"

namespace zelk::ivic {

// The number of attributes and of attributes with a setter; the generated table is checked
// against both when it is compiled.
inline constexpr std::size_t kIviCAttributeCount = 68;
inline constexpr std::size_t kIviCSetterCount = 44;

// The type code of an attribute, compared with the accessor's own.
enum class IviCAttributeType : ViInt32 {
    Int32 = 1,
    Real64 = 3,
    Boolean = 4,
    Session = 5,
    String = 6,
};

// Callback signatures. A getter of a string receives the caller's buffer and its size.
template <class Value>
using IviCGetter = ViStatus (*)(ViSession vi, ViConstString selector, Value* value);
using IviCStringGetter = ViStatus (*)(ViSession vi, ViConstString selector, ViInt32 bufferSize,
                                      ViChar value[]);
template <class Value>
using IviCSetter = ViStatus (*)(ViSession vi, ViConstString selector, Value value);

struct IviCNoGetter {};
struct IviCNoSetter {};

// The alternatives are in type-code order; the first means "none".
using IviCAnyGetter = std::variant<IviCNoGetter, IviCGetter<ViInt32>, IviCGetter<ViReal64>,
                                   IviCGetter<ViBoolean>, IviCGetter<ViSession>, IviCStringGetter>;
using IviCAnySetter =
    std::variant<IviCNoSetter, IviCSetter<ViInt32>, IviCSetter<ViReal64>, IviCSetter<ViBoolean>,
                 IviCSetter<ViSession>, IviCSetter<ViConstString>>;

struct IviCAttributeEntry {
    IviCAttributeType type;
    IviCAnyGetter getter;  // IviCNoGetter: write-only
    IviCAnySetter setter;  // IviCNoSetter: read-only
};

struct IviCAttributeRow {
    ViAttr id;
    const char* constant;
    IviCAttributeEntry entry;
};

// Every attribute, sorted by ID (generated).
std::span<const IviCAttributeRow> IviCAttributeRows() noexcept;

// ---- Compile-time checks of the generated rows ----

// The variant alternative of a type code: Int32 1, Real64 2, Boolean 3, Session 4, String 5.
constexpr std::size_t AlternativeOf(IviCAttributeType type) {
    switch (type) {
        case IviCAttributeType::Int32:
            return 1;
        case IviCAttributeType::Real64:
            return 2;
        case IviCAttributeType::Boolean:
            return 3;
        case IviCAttributeType::Session:
            return 4;
        case IviCAttributeType::String:
            return 5;
    }
    return 0;
}

template <std::size_t N>
constexpr std::size_t CountSetters(const IviCAttributeRow (&rows)[N]) {
    return static_cast<std::size_t>(std::count_if(rows, rows + N, [](const IviCAttributeRow& row) {
        return !std::holds_alternative<IviCNoSetter>(row.entry.setter);
    }));
}

template <std::size_t N>
constexpr bool SortedByUniqueId(const IviCAttributeRow (&rows)[N]) {
    return std::adjacent_find(rows, rows + N,
                              [](const IviCAttributeRow& a, const IviCAttributeRow& b) {
                                  return a.id >= b.id;
                              }) == rows + N;
}

// Each row's getter (and setter, if any) takes the value type of the row's type code.
template <std::size_t N>
constexpr bool CallbacksMatchTypes(const IviCAttributeRow (&rows)[N]) {
    return std::all_of(rows, rows + N, [](const IviCAttributeRow& row) {
        const std::size_t alternative = AlternativeOf(row.entry.type);
        return alternative != 0 && row.entry.getter.index() == alternative &&
               (row.entry.setter.index() == 0 || row.entry.setter.index() == alternative);
    });
}

// ---- The table ----

// The error operation of an attribute table: records `status` with its standard text against
// the session and returns it.
class CIviCAttributeManager {
public:
    virtual ~CIviCAttributeManager() = default;
    virtual ViStatus SetError(ViSession vi, ViStatus status) const = 0;
};

// The process-wide attribute table: a hash map from ID to entry, filled once from the generated
// rows by the first caller (concurrent first callers wait for that fill), read-only afterwards.
class CIviCAttributeMap final : public CIviCAttributeManager {
public:
    static const CIviCAttributeMap& Instance();

    ViStatus SetError(ViSession vi, ViStatus status) const override;

    // Steps 2 to 5 of an accessor of value type `Value`: the attribute's getter (setter) in
    // `callback`, or the failure recorded against vi by SetError: 0xBFFA000C for an unknown ID,
    // 0xBFFA0015 for another type (tested first), 0xBFFA000E (0xBFFA000D) when the attribute
    // has no getter (setter).
    template <class Callback>
    ViStatus FindGetter(ViSession vi, ViAttr id, IviCAttributeType type, Callback& callback) const {
        return Find(vi, id, type, &IviCAttributeEntry::getter, kWriteOnly, callback);
    }
    template <class Callback>
    ViStatus FindSetter(ViSession vi, ViAttr id, IviCAttributeType type, Callback& callback) const {
        return Find(vi, id, type, &IviCAttributeEntry::setter, kReadOnly, callback);
    }

    static constexpr ViStatus kUnknownId = static_cast<ViStatus>(0xBFFA000CUL);
    static constexpr ViStatus kReadOnly = static_cast<ViStatus>(0xBFFA000DUL);
    static constexpr ViStatus kWriteOnly = static_cast<ViStatus>(0xBFFA000EUL);
    static constexpr ViStatus kWrongType = static_cast<ViStatus>(0xBFFA0015UL);

private:
    CIviCAttributeMap();

    template <class Callback, class Slot>
    ViStatus Find(ViSession vi, ViAttr id, IviCAttributeType type, Slot IviCAttributeEntry::*slot,
                  ViStatus missing, Callback& callback) const {
        const auto found = entries_.find(id);
        if (found == entries_.end()) {
            return SetError(vi, kUnknownId);
        }
        const IviCAttributeEntry& entry = found->second;
        if (entry.type != type) {
            return SetError(vi, kWrongType);
        }
        const Callback* present = std::get_if<Callback>(&(entry.*slot));
        if (present == nullptr) {
            return SetError(vi, missing);
        }
        callback = *present;
        return 0;
    }

    std::unordered_map<ViAttr, IviCAttributeEntry> entries_;
};

}  // namespace zelk::ivic
