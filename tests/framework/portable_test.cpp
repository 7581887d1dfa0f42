// The framework's portable parts: model table, enum-command converters and text helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/portable/EnumCommand.h"
#include "framework/portable/FrameworkText.h"
#include "framework/portable/ModelFamilyTable.h"

namespace zelk::framework {
namespace {

// ---- Model and family table -------------------------------------------------------------------

TEST(ModelFamilyTableTest, TheDriversListIsReadWithCase) {
    const CModelFamilyTable* table = GetModelFamilyTable();
    ASSERT_NE(nullptr, table);
    // Comparing addresses shows that both calls return the same table, not merely an equal one.
    EXPECT_EQ(table, GetModelFamilyTable());  // built once
    EXPECT_TRUE(table->IsKnownModel("qm4700-7316"));
    EXPECT_TRUE(table->IsModelInFamily("qm4700-7316", "DefaultFamily"));
    EXPECT_FALSE(table->IsKnownModel("QM4700-7316"));
    EXPECT_FALSE(table->IsModelInFamily("QM4700-7316", "DefaultFamily"));
    EXPECT_FALSE(table->IsModelInFamily("qm4700-7316", "defaultfamily"));
}

// An empty family name means that a model belongs to no family: Solo is known, yet "" cannot be
// looked up as a family. The null pair ends the array, which is passed without a length.
TEST(ModelFamilyTableTest, FamiliesGroupTheirModelsAndAnEmptyFamilyGroupsNone) {
    const ModelFamilyPair pairs[] = {
        {"A1", "Alpha"},    {"A2", "Alpha"}, {"B1", "Beta"},
        {"Solo", ""},       {"B1", "Alpha"},  // a later pair moves the model
        {nullptr, nullptr},
    };
    const CModelFamilyTable table(pairs);
    EXPECT_TRUE(table.IsKnownModel("Solo"));
    EXPECT_FALSE(table.IsFamily(""));
    EXPECT_FALSE(table.IsModelInFamily("Solo", ""));
    EXPECT_TRUE(table.IsModelInFamily("A2", "Alpha"));
    EXPECT_TRUE(table.IsModelInFamily("B1", "Alpha"));
    EXPECT_FALSE(table.IsModelInFamily("A1", "Gamma"));  // unknown family: false for every model
    ASSERT_NE(nullptr, table.FindFamily("Alpha"));
    // A1 and A2, plus B1, which its second pair moved over from Beta.
    EXPECT_EQ(3u, table.FindFamily("Alpha")->size());
}

// ---- Enum-command converters ------------------------------------------------------------------

TEST(EnumConverterTest, VariantBoolValuesGiveTheirTexts) {
    const IEnumCommandConverter* converter = FindEnumCommandConverter("VARIANT_BOOL");
    ASSERT_NE(nullptr, converter);
    struct Case {
        std::int32_t value;
        const char* text;  // null: no text
    };
    // The model makes no difference for this type: a listed, an unknown and an empty name must
    // give the same texts.
    for (const char* model : {"qm4700-7316", "unknown-model", ""}) {
        // The value is narrowed to 16 bits before the lookup: 65535 is 0xFFFF and becomes -1, so
        // it reads as ON, while 65536 is 0x10000 and becomes 0. The value 2 has no text.
        for (const Case& c : {Case{-1, "1, ON"}, Case{1, "1, ON"}, Case{0, "0, OFF"},
                              Case{65535, "1, ON"}, Case{2, nullptr}, Case{65536, "0, OFF"}}) {
            SCOPED_TRACE(std::string(model) + " " + std::to_string(c.value));
            // A preset text shows that a failed conversion leaves the output alone.
            std::string text = "kept";
            EXPECT_EQ(c.text != nullptr, converter->ValueToCommand(model, c.value, text));
            EXPECT_EQ(c.text != nullptr ? c.text : "kept", text);
        }
    }
    // "0, OFF" has 6 characters and "1, ON" has 5; the length leaves out a terminator.
    EXPECT_EQ(6, converter->GetMaxCommandLength());
}

TEST(EnumConverterTest, TextsConvertOnlyWholeAndWithCaseAfterTrimming) {
    // The type name is found whatever its case, unlike the command texts below.
    const IEnumCommandConverter* converter = FindEnumCommandConverter("variant_bool");
    ASSERT_NE(nullptr, converter);
    struct Case {
        const char* text;
        bool found;
        std::int32_t value;
    };
    // Both -1 and 1 are written as "1, ON", but reading it back gives -1, the value of
    // VARIANT_TRUE. White space is trimmed at the ends only, so "1,ON" without its inner blank is
    // not found.
    for (const Case& c : {Case{"  1, ON ", true, -1}, Case{"0, OFF", true, 0},
                          Case{"\t0, OFF\r\n", true, 0}, Case{"1", false, 0}, Case{"ON", false, 0},
                          Case{"1, on", false, 0}, Case{"1,ON", false, 0}, Case{"", false, 0}}) {
        SCOPED_TRACE(c.text);
        // 99 is not a possible result, so finding it afterwards proves the output was not written.
        std::int32_t value = 99;
        EXPECT_EQ(c.found, converter->CommandToValue("qm4700-7316", c.text, value));
        EXPECT_EQ(c.found ? c.value : 99, value);
    }
    std::int16_t shortValue = 5;
    EXPECT_TRUE(GetVariantBoolConverter()->ConvertFromString("", " 1, ON", shortValue));
    EXPECT_EQ(-1, shortValue);
}

TEST(EnumConverterTest, OnlyVariantBoolHasAConverter) {
    // The same address as the direct getter, so the lookup by name does not build a second
    // converter.
    EXPECT_EQ(GetVariantBoolConverter(), FindEnumCommandConverter("Variant_Bool"));
    for (const char* name : {"ZelkMultifunctionCounterFunctionEnum", "VARIANT", "", "BOOL"}) {
        EXPECT_EQ(nullptr, FindEnumCommandConverter(name)) << name;
    }
}

// A table that counts the live tables, to see the map own and destroy them.
class CountedTable final : public CEnumCommand<std::int16_t> {
public:
    CountedTable(std::string model, std::int16_t value, std::string text)
        : CEnumCommand(std::move(model), {{value, {std::move(text)}}}) {
        ++live;
    }
    ~CountedTable() override { --live; }
    static inline int live = 0;
};

// A unique_ptr cannot be moved out of an initializer_list, so the list holds plain texts and the
// tables are made in the loop.
std::vector<std::unique_ptr<CEnumCommand<std::int16_t>>> Tables(
    std::initializer_list<std::pair<const char*, const char*>> models) {
    std::vector<std::unique_ptr<CEnumCommand<std::int16_t>>> tables;
    for (const auto& [model, text] : models) {
        tables.push_back(std::make_unique<CountedTable>(model, 1, text));
    }
    return tables;
}

TEST(EnumConverterTest, FamilyTablesExpandToModelsWithoutTheirOwnAndDroppedTablesAreDestroyed) {
    // M1 and M2 share a family, while Other is a known model without one; the last block needs
    // such a model.
    const ModelFamilyPair pairs[] = {
        {"M1", "Fam"}, {"M2", "Fam"}, {"Other", ""}, {nullptr, nullptr}};
    const CModelFamilyTable models(pairs);
    {
        // The four tables cover the four cases: a model's own table, a family name that spreads to
        // members without their own, a name that is neither model nor family, and the empty name
        // as fallback. The block ends the converter's life before the count is checked again.
        const CEnumCommandConverter<std::int16_t> converter(
            Tables({{"M1", "own"},
                    {"Fam", "family"},
                    {"Nowhere", "dropped-and-longest"},
                    {"", "fallback"}}),
            models);
        // Four tables went in and "Nowhere" was dropped. M2 uses the family's table itself, not a
        // copy, or the count would be higher.
        EXPECT_EQ(3, CountedTable::live);  // the dropped table is gone already
        std::string text;
        EXPECT_TRUE(converter.ValueToCommand("M1", 1, text));
        EXPECT_EQ("own", text);
        EXPECT_TRUE(converter.ValueToCommand("M2", 1, text));
        EXPECT_EQ("family", text);
        // Its own table is gone, so this name is treated like an unknown model and reaches the
        // fallback.
        EXPECT_TRUE(converter.ValueToCommand("Nowhere", 1, text));
        EXPECT_EQ("fallback", text);
        EXPECT_TRUE(converter.ValueToCommand("m1", 1, text));  // no case-blind match: fallback
        EXPECT_EQ("fallback", text);
        EXPECT_EQ(converter.FindModelTable(""), converter.FindModelTable("Nowhere"));
        // The longest command is taken over every table given, the dropped one too.
        EXPECT_EQ(19, converter.GetMaxCommandLength());
    }
    // M2 shares a table with its family; destroying it twice would take the count below zero, and
    // a leak would leave it above.
    EXPECT_EQ(0, CountedTable::live);  // each owned table destroyed once

    // Without a table under the empty name there is nothing to fall back on: the lookup gives null
    // and the text stays untouched.
    const CEnumCommandConverter<std::int16_t> noFallback(Tables({{"Fam", "family"}}), models);
    std::string text = "kept";
    EXPECT_EQ(nullptr, noFallback.FindModelTable("Other"));
    EXPECT_FALSE(noFallback.ValueToCommand("Other", 1, text));
    EXPECT_EQ("kept", text);
}

TEST(EnumConverterTest, LaterEntriesReplaceEarlierValuesAndTexts) {
    // Values and texts are two separate lookups. The second entry for 1 replaces its command with
    // "C", and the entry for 2 takes over the text "B".
    const CEnumCommand<std::int16_t> table("", {{1, {"A", "B"}}, {2, {"B"}}, {1, {"C"}}, {3, {}}});
    EXPECT_EQ("C", *table.FindCommand(1));
    // A value listed without commands is still found, with an empty text.
    EXPECT_EQ("", *table.FindCommand(3));
    std::int16_t value = 0;
    EXPECT_TRUE(table.FindValue("B", value));
    EXPECT_EQ(2, value);
    // "A" still leads to 1 although the command of 1 is now "C": replacing a command does not
    // remove older texts from the reverse lookup.
    EXPECT_TRUE(table.FindValue("A", value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(1, CEnumCommandConverter<std::int16_t>::ComputeMaxCommandLength(table));
    const CEnumCommand<std::int16_t> empty("", {});
    EXPECT_EQ(0, CEnumCommandConverter<std::int16_t>::ComputeMaxCommandLength(empty));
}

// ---- Text helpers ------------------------------------------------------------------------------

TEST(FrameworkTextTest, DisplayNamesPathsAndQualifiedNames) {
    // The prefix is cut only in lower case and with its underscore, so "Get_" and a bare "put"
    // stay, while "put_" leaves an empty member name.
    EXPECT_EQ("IIviDriver.Initialized", CallDisplayName("IIviDriver", "get_Initialized"));
    EXPECT_EQ("IIviDriver.Get_Initialized", CallDisplayName("IIviDriver", "Get_Initialized"));
    EXPECT_EQ("I.put", CallDisplayName("I", "put"));
    EXPECT_EQ("I.", CallDisplayName("I", "put_"));
    EXPECT_EQ("ZelkMultifunctionCounterChannel[CH1]",
              RepCapPath("", "ZelkMultifunctionCounterChannel", "CH1"));
    EXPECT_EQ("Parent[A].Child[B]", RepCapPath("Parent[A]", "Child", "B"));
    EXPECT_EQ("CH2", StripRepCapQualifier("CounterChannel!!CH2"));
    // The cut is made at the first "!!", and what follows stays whole even if it contains another.
    EXPECT_EQ("B!!C", StripRepCapQualifier("A!!B!!C"));
    EXPECT_EQ("CH2", StripRepCapQualifier("CH2"));
    EXPECT_EQ("CounterChannel!!CH1", QualifiedPhysicalName("CounterChannel", "CH1"));
    EXPECT_EQ("ch1", TrimBlanks("  ch1 "));
    // TrimBlanks removes blanks and keeps the tab; TrimWhiteSpace below also removes tabs and line
    // ends.
    EXPECT_EQ("\tch1", TrimBlanks("\tch1"));
    EXPECT_EQ("a b", TrimWhiteSpace("\r\n\t a b \v\f"));
    EXPECT_EQ("", TrimWhiteSpace(" \t "));
    EXPECT_TRUE(EqualsIgnoreCase("ch1", "CH1"));
    EXPECT_FALSE(EqualsIgnoreCase("ch1", "CH10"));
}

TEST(FrameworkTextTest, NumberTextsOfErrorInserts) {
    EXPECT_EQ("0.1", FormatDouble(0.1));
    EXPECT_EQ("1e-20", FormatDouble(1e-20));
    // The float nearest to 0.1 is widened to double, and 15 significant digits show the
    // difference. The double 0.1 rounds back to "0.1" at that precision.
    EXPECT_EQ("0.100000001490116", FormatDouble(0.1f));
    EXPECT_EQ("-2147483648", FormatInteger(INT32_MIN));
    EXPECT_EQ("True", FormatBoolean(true));
}

TEST(FrameworkTextTest, TheFallbackTextIsBoundedAndKeepsItsLeadingLines) {
    const std::string head =
        "Internal Error: Unable to retrieve and format error message from message table.\n"
        "Resource ID = 50\nLanguage ID = 0\nReason = '";
    // The reason is inserted as it is, with its line end before the closing quote.
    EXPECT_EQ(head + "The specified resource type cannot be found.\r\n'",
              FallbackMessageText(50, 0, "The specified resource type cannot be found.\r\n"));
    const std::string longReason(2000, 'r');
    const std::string text = FallbackMessageText(4294967295u, 0, longReason);
    // The reason is shortened to fit, not the end of the message, so the closing quote survives at
    // exactly the limit.
    EXPECT_EQ(kFallbackTextLimit, text.size());
    EXPECT_EQ('\'', text.back());
    // The id is printed as a signed 32-bit number, so 4294967295 appears as -1.
    EXPECT_NE(std::string::npos, text.find("Resource ID = -1\n"));
}

}  // namespace
}  // namespace zelk::framework
