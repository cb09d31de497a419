#include "net/query_record.hpp"

#include <gtest/gtest.h>

namespace tesmari::net {
namespace {

struct Paging {
  std::uint64_t since = 0;
  std::uint64_t limit = 200;
  std::string path;
  static constexpr auto fields() {
    return std::tuple{field("since", &Paging::since, Presence::Optional),
                      field("limit", &Paging::limit, Presence::Optional),
                      field("path", &Paging::path)};
  }
};

struct QueryCase {
  std::optional<std::string_view> query;
  std::uint64_t since;
  std::uint64_t limit;
  const char* path;
  const char* error;  // nullptr: reads
};

class QueryRecordTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryRecordTest, Reads) {
  const QueryCase& c = GetParam();
  const auto read = read_query_record<Paging>(c.query);
  if (c.error) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
    return;
  }
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->since, c.since);
  EXPECT_EQ(read->limit, c.limit);
  EXPECT_EQ(read->path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryRecordTest,
    ::testing::Values(
        QueryCase{"path=x", 0, 200, "x", nullptr},
        QueryCase{"limit=50&since=3&path=a+b%2Fc", 3, 50, "a b/c", nullptr},
        QueryCase{"path=%FFok&&unknown=1&unknown=2", 0, 200, "\xEF\xBF\xBDok", nullptr},
        QueryCase{"path&limit=%2B7", 0, 7, "", nullptr},
        QueryCase{"path=a&limit=+7", 0, 0, "", "invalid digit found in string"},
        QueryCase{std::nullopt, 0, 0, "", "missing field `path`"},
        QueryCase{"", 0, 0, "", "missing field `path`"},
        QueryCase{"path=a&limit=1&limit=2", 0, 0, "", "duplicate field `limit`"},
        QueryCase{"path=a&limit=abc", 0, 0, "", "invalid digit found in string"},
        QueryCase{"path=a&limit=-1", 0, 0, "", "invalid digit found in string"},
        QueryCase{"path=a&since=", 0, 0, "", "cannot parse integer from empty string"},
        QueryCase{"path=a&since=18446744073709551616", 0, 0, "",
                  "number too large to fit in target type"}));

}  // namespace
}  // namespace tesmari::net
