// The strict JSON reader of request bodies: any value, and the request records of the
// management API, whose members cover every kind the record reader knows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/server/requests.hpp"
#include "fuzz/fuzz_support.hpp"
#include "net/json_reader.hpp"
#include "net/json_record.hpp"

namespace {
using namespace tesmari;

std::expected<nlohmann::json, net::JsonError> read_document(std::string_view text) {
  net::JsonReader reader(text);
  auto value = reader.read_any();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)net::read_json_record<daemon::server::LoadRequest>(text);
  (void)net::read_json_record<daemon::server::SaveRecipeRequest>(text);
  (void)net::read_json_record<daemon::server::MusicGenerateRequest>(text);
  (void)net::read_json_record<daemon::server::DebugRequest>(text);

  const auto value = read_document(text);
  if (!value) return 0;
  // What the reader accepts is valid UTF-8, finite and shallow enough to be written out
  // and read back unchanged.
  std::string dumped;
  try {
    dumped = value->dump();
  } catch (const nlohmann::json::exception&) {
    fuzz::check(false, "an accepted document holds invalid UTF-8");
  }
  const auto again = read_document(dumped);
  fuzz::check(again.has_value(), "the written document is refused");
  fuzz::check(*again == *value, "the written document reads back as another value");

  // The text kept of a top-level number member reads back as that member's value.
  net::JsonReader keeping(text);
  const auto kept = keeping.read_any_keeping_number_text("id");
  fuzz::check(kept.has_value() && kept->value == *value, "keeping a number changes the value");
  if (kept->member_number_text) {
    const auto number = read_document(*kept->member_number_text);
    fuzz::check(number.has_value() && *number == value->at("id"),
                "the kept text is not the member's number");
  }
  return 0;
}
