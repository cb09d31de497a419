#pragma once
// The smallest JSON record the extractors read: {"name": "..."}.

#include <string>
#include <string_view>
#include <tuple>

#include "net/record_fields.hpp"

namespace tesmari::test_support {

struct Named {
  std::string name;
  static constexpr std::string_view kRecordName = "Named";
  static constexpr auto fields() { return std::tuple{net::field("name", &Named::name)}; }
};

}  // namespace tesmari::test_support
