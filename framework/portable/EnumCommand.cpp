/*
 * Builds one shared VARIANT_BOOL converter on first use and hands it out by type name.
 */
#include "framework/portable/EnumCommand.h"

#include <new>

namespace zelk::framework {

namespace {

using BoolConverter = CEnumCommandConverter<std::int16_t>;

// Entry order matters: 1 and -1 share a text and the later entry wins it, so "1, ON" reads back as
// -1.
std::unique_ptr<BoolConverter> MakeVariantBoolConverter() {
    const CModelFamilyTable* models = GetModelFamilyTable();
    if (models == nullptr) {
        // Joins the one failure path that GetVariantBoolConverter turns into null.
        throw std::bad_alloc();
    }
    // Each command is one whole text: "1, ON" is not two alternatives.
    const std::vector<EnumCommandEntry<std::int16_t>> entries = {
        {1, {"1, ON"}},
        {-1, {"1, ON"}},
        {0, {"0, OFF"}},
    };
    std::vector<std::unique_ptr<CEnumCommand<std::int16_t>>> tables;
    tables.push_back(std::make_unique<CEnumCommand<std::int16_t>>("", entries));
    return std::make_unique<BoolConverter>(std::move(tables), *models);
}

}  // namespace

const CEnumCommandConverter<std::int16_t>* GetVariantBoolConverter() noexcept {
    try {
        // A throwing initializer leaves the static unset, so the next call runs it again.
        static const std::unique_ptr<BoolConverter> converter = MakeVariantBoolConverter();
        return converter.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const IEnumCommandConverter* FindEnumCommandConverter(std::string_view enumTypeName) noexcept {
    if (EqualsIgnoreCase(enumTypeName, "VARIANT_BOOL")) {
        // Null here means the build failed, not an unknown name.
        return GetVariantBoolConverter();
    }
    return nullptr;
}

}  // namespace zelk::framework
