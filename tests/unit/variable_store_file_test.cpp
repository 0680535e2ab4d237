// The variable store's file: every field checked as it is read, names kept
// exactly as written, and a name the file cannot hold refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/core/utf16_text.h"
#include "host/core/variable_store_file.h"

namespace board::core {
namespace {

using ::testing::HasSubstr;

constexpr char kGuid[] = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";

std::string Entry(const std::string& name, const std::string& attributes, const std::string& hex) {
  return std::string(R"({"name":)") + name + R"(,"guid":")" + kGuid + R"(","attributes":)" +
         attributes + R"(,"hex":)" + hex + "}";
}

std::string Store(const std::string& entries) {
  return R"({"variables":[)" + entries + "]}";
}

std::string LoadError(const std::string& text) {
  try {
    StoreFromJson(text);
  } catch (const StoreFileError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(VariableStoreFile, RefusesEveryMalformedField) {
  struct Case {
    std::string text;
    std::string says;
  };
  const std::string setup = R"("Setup")";
  for (const Case& c : {
           Case{Store(Entry(setup, "1e20", R"("00")")), "/variables/0/attributes: expected"},
           Case{Store(Entry(setup, "-1", R"("00")")), "/variables/0/attributes"},
           Case{Store(Entry(setup, "1.9", R"("00")")), "/variables/0/attributes"},
           Case{Store(Entry(setup, "4294967296", R"("00")")), "/variables/0/attributes"},
           // With no attributes, the next write that copies them deletes it.
           Case{Store(Entry(setup, "0", R"("00")")), "/variables/0/attributes"},
           Case{Store(Entry(setup, "7", R"("0")")), "/variables/0/hex: hex text has an odd"},
           Case{Store(Entry(setup, "7", R"("0g")")), "/variables/0/hex: '0g' is not a hex byte"},
           Case{Store(Entry(setup, "7", "7")), "/variables/0/hex: expected a string"},
           Case{Store(Entry(R"("")", "7", R"("00")")), "/variables/0/name: expected a non-empty"},
           Case{Store(Entry(R"("Se\u0000tup")", "7", R"("00")")), "/variables/0/name"},
           Case{Store(Entry(setup, "7", R"("00")") + "," + Entry(setup, "3", R"("01")")),
                "/variables/1: the same variable as an earlier entry"},
           Case{R"({"variables":{"0":)" + Entry(setup, "7", R"("00")") + "}}",
                "/variables: expected an array"},
           Case{R"({"variables":[],"spare":1})", "/spare: not a field of the store"},
           Case{R"({"variables":[{"name":"Setup","attributes":7,"hex":"00"}]})",
                "/variables/0/guid: missing"},
           Case{"[]", "/: expected an object"},
           Case{R"({"variables":[)", "not JSON"},
           // Found by the variable_store fuzz target: the parser's overflow
           // came through as another exception, not the file's one line.
           Case{R"({"variables":[{"attributes":2)" + std::string(400, '0') + "}]}",
                "not JSON: a number too large"},
       }) {
    EXPECT_THAT(LoadError(c.text), HasSubstr(c.says)) << c.text;
  }
}

// A name outside ASCII comes back as it was written, surrogate pairs too.
TEST(VariableStoreFile, NamesRoundTripExactly) {
  const std::string text = Store(Entry(R"("S\u00e9tup\ud83d\ude00")", "7", R"("0102")"));
  VariableStore store = StoreFromJson(text);
  ASSERT_EQ(store.all().size(), 1u);
  EXPECT_EQ(store.all().begin()->first.first, u"S\u00e9tup\U0001F600");
  EXPECT_EQ(StoreToJson(StoreFromJson(StoreToJson(store))), StoreToJson(store));
  EXPECT_THAT(StoreToJson(store), HasSubstr("\"S\u00e9tup\U0001F600\""));
}

// A module may name a variable with any 16-bit units; the file, being UTF-8,
// cannot hold a lone surrogate, and says so rather than save another name.
TEST(VariableStoreFile, NameThatIsNotUtf16IsRefusedOnSaveAndShownReplaced) {
  VariableStore store;
  const std::u16string name = {u'A', char16_t{0xD800}, u'B'};
  store.Set(name, Guid::Parse(kGuid), Variable{7, {1}});
  try {
    StoreToJson(store);
    FAIL() << "saved";
  } catch (const StoreFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("A\uFFFDB"));
  }
  EXPECT_EQ(ToUtf8(name), "A\uFFFDB");
}

}  // namespace
}  // namespace board::core
