// The driver's supported models, from which the framework builds its model table.
#include "driver/ModelList.h"
#include "framework/portable/ModelFamilyTable.h"

namespace zelk::framework {

const ModelFamilyPair* GetDriverModelFamilyList() noexcept {
    static const ModelFamilyPair kList[] = {
        {driver::kSupportedModel, "DefaultFamily"},
        {nullptr, nullptr},
    };
    return kList;
}

}  // namespace zelk::framework
