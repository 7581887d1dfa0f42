// The framework's portable parts: model table, enum-command converters and text helpers.
#include <gtest/gtest.h>

#include "framework/portable/EnumCommand.h"
#include "framework/portable/FrameworkText.h"
#include "framework/portable/ModelFamilyTable.h"

namespace zelk::framework {
namespace {

TEST(ModelFamilyTableTest, TheDriversModelIsKnownWithCase) {
    const CModelFamilyTable* table = GetModelFamilyTable();
    ASSERT_NE(nullptr, table);
    EXPECT_TRUE(table->IsKnownModel("qm4700-7316"));
    EXPECT_TRUE(table->IsModelInFamily("qm4700-7316", "DefaultFamily"));
    EXPECT_FALSE(table->IsKnownModel("QM4700-7316"));
}

}  // namespace
}  // namespace zelk::framework
