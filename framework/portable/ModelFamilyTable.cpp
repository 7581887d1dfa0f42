/*
 * Turns a list of pairs into two maps, one from family to its models and one of models alone, and
 * answers lookups from them. Family queries go through FindFamily, so an unknown family is told by
 * its null result.
 */
#include "framework/portable/ModelFamilyTable.h"

#include <new>

namespace zelk::framework {

CModelFamilyTable::CModelFamilyTable(const ModelFamilyPair* pairs) {
    // A null list gives an empty table.
    for (const ModelFamilyPair* pair = pairs; pair != nullptr && pair->model != nullptr; ++pair) {
        const std::string family = pair->family != nullptr ? pair->family : "";
        // A model without a family goes into m_models alone, so the empty text never becomes a
        // family.
        if (!family.empty()) {
            m_families[family][pair->model] = family;
        }
        m_models[pair->model] = family;
    }
}

bool CModelFamilyTable::IsKnownModel(std::string_view model) const noexcept {
    return m_models.contains(model);
}

bool CModelFamilyTable::IsFamily(std::string_view family) const noexcept {
    return FindFamily(family) != nullptr;
}

bool CModelFamilyTable::IsModelInFamily(std::string_view model,
                                        std::string_view family) const noexcept {
    const ModelMap* models = FindFamily(family);
    return models != nullptr && models->contains(model);
}

const CModelFamilyTable::ModelMap* CModelFamilyTable::FindFamily(
    std::string_view family) const noexcept {
    const auto found = m_families.find(family);
    // The pointer stays valid as long as the table, whose maps change only in the constructor.
    return found != m_families.end() ? &found->second : nullptr;
}

const CModelFamilyTable* GetModelFamilyTable() noexcept {
    // An exception leaving this noexcept function would end the process.
    try {
        // A constructor that throws leaves the static unbuilt; the next call tries again.
        static const CModelFamilyTable table(GetDriverModelFamilyList());
        return &table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace zelk::framework
