#pragma once
// One row of the doctor's report: what was checked, what was found, and how it stands.
// The fixers are chosen by the row's name, so the names are fixed texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmari::cli::doctor {

enum class CheckLevel : std::uint8_t { Ok = 0, Warn = 1, Fail = 2 };

struct CheckRow {
  std::string_view name;
  std::string detail;
  CheckLevel level = CheckLevel::Ok;

  bool operator==(const CheckRow&) const = default;
};

}  // namespace tesmari::cli::doctor
