#pragma once
// Table-driven cases of TOML documents that must fail with a given record message.

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "support/case_label.hpp"

namespace tesmari::test_support {

// A document and the message line that ends its report.
struct ReportCase {
  const char* document;
  const char* message;
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << one_line(c.document); }
};

// A report placed in the document ("TOML parse error at line ...") whose last line is
// `message`.
MATCHER_P(IsPlacedReportOf, message, "") {
  return arg.starts_with("TOML parse error at line ") &&
         arg.ends_with("\n" + std::string(message) + "\n");
}

}  // namespace tesmari::test_support
