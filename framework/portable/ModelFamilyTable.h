// The table of the instrument models the driver supports and the families they belong to. Keys
// are compared byte for byte, with case. The process-wide table is built once from the driver's
// list of {model, family} pairs and read without a lock afterwards.
#pragma once

#include <string>
#include <string_view>

#include "framework/portable/FrameworkText.h"

namespace zelk::framework {

// One supported model and its family (empty: the model belongs to no family). A list of them
// ends with {nullptr, nullptr}.
struct ModelFamilyPair {
    const char* model;
    const char* family;
};

class CModelFamilyTable {
public:
    // Builds both maps from the pairs up to the null entry; a later pair for the same model
    // replaces its family. Throws std::bad_alloc.
    explicit CModelFamilyTable(const ModelFamilyPair* pairs);

    bool IsKnownModel(std::string_view model) const noexcept;
    bool IsFamily(std::string_view family) const noexcept;
    // False for an unknown family.
    bool IsModelInFamily(std::string_view model, std::string_view family) const noexcept;

    // Models of a family (model name -> family name); null for an unknown family.
    using ModelMap = TextMap<std::string>;
    const ModelMap* FindFamily(std::string_view family) const noexcept;

private:
    TextMap<ModelMap> m_families;
    ModelMap m_models;
};

// The driver's list of supported models, ended by {nullptr, nullptr}. Defined once by the driver
// (test programs define their own); the framework knows no model of its own.
const ModelFamilyPair* GetDriverModelFamilyList() noexcept;

// The process-wide table built from GetDriverModelFamilyList() on the first call (concurrent
// first callers wait for it); null when it could not be built, and a later call tries again.
const CModelFamilyTable* GetModelFamilyTable() noexcept;

}  // namespace zelk::framework
