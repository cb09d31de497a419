#include "daemon/proxy/body_number.hpp"

#include <gtest/gtest.h>

#include "daemon/proxy/body_json.hpp"

namespace tesmari::daemon::proxy {
namespace {

using Type = nlohmann::json::value_t;

// Every number goes back out as it was written; those a parsed number writes back the same
// stay numbers that readers of the document can use, the others are kept as their text.
TEST(BodyNumber, EveryNumberIsWrittenBackAsItWasWritten) {
  const std::pair<std::string_view, Type> cases[] = {
      {"0", Type::number_unsigned},
      {"18446744073709551615", Type::number_unsigned},
      {"-9223372036854775808", Type::number_integer},
      {"0.1", Type::number_float},
      {"-0.0", Type::number_float},
      {"100.0", Type::number_float},
      {"1e+20", Type::number_float},
      {"1.5e-07", Type::number_float},
      // past 64 bits
      {"18446744073709551617", Type::binary},
      {"-9223372036854775809", Type::binary},
      {"123456789012345678901234567890", Type::binary},
      // written otherwise by a double
      {"-0", Type::binary},
      {"1E2", Type::binary},
      {"1e2", Type::binary},
      {"1.50", Type::binary},
      {"0.10000000000000000555", Type::binary},
      {"1e20", Type::binary},
      // beyond the double range
      {"1e400", Type::binary},
      {"-1e400", Type::binary},
      {"1e-400", Type::binary},
  };
  for (const auto& [token, type] : cases) {
    SCOPED_TRACE(token);
    const nlohmann::json number = body_number(token);
    EXPECT_EQ(number.type(), type);
    EXPECT_EQ(kept_number_text(number), type == Type::binary ? std::optional(token) : std::nullopt);
    const std::string body =
        "{\"a\":[" + std::string(token) + "],\"b\":" + std::string(token) + "}";
    const auto parsed = parse_body_json(body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(serialize_body(*parsed), body);
  }
  // A binary value that no body holds is not written.
  EXPECT_FALSE(serialize_body(nlohmann::json::binary({1, 2})));
}

}  // namespace
}  // namespace tesmari::daemon::proxy
