// The driver's supported models, from which the framework builds its model table.
#include "framework/portable/ModelFamilyTable.h"

namespace zelk::framework {

const ModelFamilyPair* GetDriverModelFamilyList() noexcept {
    static const ModelFamilyPair kList[] = {
        {"qm4700-7316", "DefaultFamily"},
        {nullptr, nullptr},
    };
    return kList;
}

}  // namespace zelk::framework
