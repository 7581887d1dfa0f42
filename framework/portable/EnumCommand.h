// Model-based enum-command tables and converters: a table (CEnumCommand<T>) maps each value of an
// enumeration to the text an instrument understands and each accepted text back to its value; a
// model-keyed map (CModelBasedMap) holds the tables of one enumeration, a table given for a family
// standing for every model of the family; a converter (CEnumCommandConverter<T>) answers for a
// model, falling back to the table of the empty model name. Texts are matched exactly, with case.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/portable/FrameworkText.h"
#include "framework/portable/ModelFamilyTable.h"

namespace zelk::framework {

// Base of every per-model definition: its model name is a model, a family, or empty for the
// fallback definition.
class CModelBasedType {
public:
    explicit CModelBasedType(std::string model) : m_model(std::move(model)) {}
    virtual ~CModelBasedType() = default;
    CModelBasedType(const CModelBasedType&) = delete;
    CModelBasedType& operator=(const CModelBasedType&) = delete;

    const std::string& GetModel() const noexcept { return m_model; }
    // Whether a model's existing definition stays in place of this one when this one's family is
    // expanded: always.
    virtual bool PrefersExisting(const CModelBasedType& /*existing*/) const noexcept {
        return true;
    }

private:
    std::string m_model;
};

// One line of a table: a value and its command texts; the first text is the value's output
// text, every text is accepted as input for the value.
template <class T>
struct EnumCommandEntry {
    T value;
    std::vector<std::string> commands;
};

template <class T>
class CEnumCommand : public CModelBasedType {
public:
    // Later entries replace the output text of an equal value and the value of an equal text.
    // Throws std::bad_alloc.
    CEnumCommand(std::string model, const std::vector<EnumCommandEntry<T>>& entries)
        : CModelBasedType(std::move(model)) {
        for (const EnumCommandEntry<T>& entry : entries) {
            m_values[entry.value] = entry.commands.empty() ? std::string() : entry.commands.front();
            for (const std::string& command : entry.commands) {
                m_commands[command] = entry.value;
            }
        }
    }

    const std::map<T, std::string>& ValueMap() const noexcept { return m_values; }
    const std::map<std::string, T, std::less<>>& CommandMap() const noexcept { return m_commands; }

    // The output text of a value.
    const std::string* FindCommand(T value) const noexcept {
        const auto found = m_values.find(value);
        return found != m_values.end() ? &found->second : nullptr;
    }
    // The value of an accepted text (whole text, with case).
    bool FindValue(std::string_view command, T& value) const noexcept {
        const auto found = m_commands.find(command);
        if (found == m_commands.end()) {
            return false;
        }
        value = found->second;
        return true;
    }

private:
    std::map<T, std::string> m_values;
    std::map<std::string, T, std::less<>> m_commands;
};

// The tables of one enumeration by model name (exact, with case). Owns every table it was given
// that it keeps, each once however many models refer to it.
template <class Table>
class CModelBasedMap {
public:
    CModelBasedMap() = default;
    virtual ~CModelBasedMap() = default;
    CModelBasedMap(const CModelBasedMap&) = delete;
    CModelBasedMap& operator=(const CModelBasedMap&) = delete;

    // For each table in order: the empty model name or a known model takes the table; a family
    // gives it to each of its models that has no table yet; a name that is neither is dropped
    // and its table destroyed. Throws std::bad_alloc (the map then holds what it took so far).
    void Add(std::vector<std::unique_ptr<Table>> tables, const CModelFamilyTable& models) {
        for (std::unique_ptr<Table>& table : tables) {
            if (table == nullptr) {
                continue;
            }
            const std::string& name = table->GetModel();
            if (name.empty() || models.IsKnownModel(name)) {
                m_tables[name] = table.get();
            } else if (const CModelFamilyTable::ModelMap* family = models.FindFamily(name)) {
                for (const auto& [model, familyName] : *family) {
                    const auto existing = m_tables.find(model);
                    if (existing == m_tables.end() || !table->PrefersExisting(*existing->second)) {
                        m_tables[model] = table.get();
                    }
                }
            } else {
                continue;  // dropped: destroyed with `tables`
            }
            m_owned.push_back(std::move(table));
        }
    }

    // The table entered for exactly this name, or null.
    const Table* Find(std::string_view model) const noexcept {
        const auto found = m_tables.find(model);
        return found != m_tables.end() ? found->second : nullptr;
    }

private:
    TextMap<const Table*> m_tables;
    std::vector<std::unique_ptr<Table>> m_owned;
};

// Questions a caller asks of an enumeration's converter for an instrument model.
class IEnumCommandConverter {
public:
    // The output text of the value's low 16 bits (as a signed value); false leaves text as it was.
    virtual bool ValueToCommand(std::string_view model, std::int32_t value,
                                std::string& text) const = 0;
    // The value of the text trimmed of white space, widened with its sign; false leaves value.
    virtual bool CommandToValue(std::string_view model, std::string_view text,
                                std::int32_t& value) const = 0;
    // The greatest byte length of any command text of the converter's tables.
    virtual std::int32_t GetMaxCommandLength() const = 0;

protected:
    ~IEnumCommandConverter() = default;
};

template <class T>
class CEnumCommandConverter final : public IEnumCommandConverter {
public:
    using Table = CEnumCommand<T>;

    // Takes the tables (Add); the longest command length is taken over all of them, those that
    // Add drops included. Throws std::bad_alloc.
    CEnumCommandConverter(std::vector<std::unique_ptr<Table>> tables,
                          const CModelFamilyTable& models) {
        for (const std::unique_ptr<Table>& table : tables) {
            if (table != nullptr) {
                m_maxCommandLength = std::max(m_maxCommandLength, ComputeMaxCommandLength(*table));
            }
        }
        m_map.Add(std::move(tables), models);
    }

    bool ValueToCommand(std::string_view model, std::int32_t value,
                        std::string& text) const override {
        const Table* table = FindModelTable(model);
        const std::string* command =
            table != nullptr ? table->FindCommand(static_cast<T>(value)) : nullptr;
        if (command == nullptr) {
            return false;
        }
        try {
            text = *command;
        } catch (...) {
            return false;
        }
        return true;
    }

    bool CommandToValue(std::string_view model, std::string_view text,
                        std::int32_t& value) const override {
        T converted{};
        if (!ConvertFromString(model, text, converted)) {
            return false;
        }
        value = converted;
        return true;
    }

    // CommandToValue with the table's own value type.
    bool ConvertFromString(std::string_view model, std::string_view text, T& value) const noexcept {
        const Table* table = FindModelTable(model);
        return table != nullptr && table->FindValue(TrimWhiteSpace(text), value);
    }

    std::int32_t GetMaxCommandLength() const override { return m_maxCommandLength; }

    // The model's own table, else the table of the empty model name, else null.
    const Table* FindModelTable(std::string_view model) const noexcept {
        const Table* table = m_map.Find(model);
        return table != nullptr ? table : m_map.Find("");
    }

    // The greatest byte length among the texts of a table's command map, 0 for none.
    static std::int32_t ComputeMaxCommandLength(const Table& table) noexcept {
        std::size_t longest = 0;
        for (const auto& [command, value] : table.CommandMap()) {
            longest = std::max(longest, command.size());
        }
        return static_cast<std::int32_t>(longest);
    }

private:
    CModelBasedMap<Table> m_map;
    std::int32_t m_maxCommandLength = 0;
};

// The converter of the VARIANT_BOOL values (one table for every model: 1 and -1 give "1, ON", 0
// gives "0, OFF"), built on the first call; null when it could not be built (a later call tries
// again).
const CEnumCommandConverter<std::int16_t>* GetVariantBoolConverter() noexcept;

// The converter of an enumeration type by name: "VARIANT_BOOL" (any case) gives the VARIANT_BOOL
// converter; every other name none.
const IEnumCommandConverter* FindEnumCommandConverter(std::string_view enumTypeName) noexcept;

}  // namespace zelk::framework
