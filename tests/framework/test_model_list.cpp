// The model list the framework's model table is built from in the test programs: the driver's
// one model, and a second family for the family lookups.
#include "framework/portable/ModelFamilyTable.h"

namespace zelk::framework {

const ModelFamilyPair* GetDriverModelFamilyList() noexcept {
    static const ModelFamilyPair kList[] = {
        {"qm4700-7316", "DefaultFamily"},
        {"qm4700-7400", "WideFamily"},
        {"qm4700-7401", "WideFamily"},
        {"qm4700-9000", ""},
        {nullptr, nullptr},
    };
    return kList;
}

}  // namespace zelk::framework
