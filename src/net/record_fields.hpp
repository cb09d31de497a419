#pragma once
// The declarative description of a request record, shared by the JSON body and the
// query-string readers. A record is a plain struct with a static `fields()` that lists
// its members in order:
//
//   struct LogsQuery {
//     std::uint64_t since = 0;
//     std::uint64_t limit = 200;
//     static constexpr auto fields() {
//       return std::tuple{net::field("since", &LogsQuery::since, net::Presence::Optional),
//                         net::field("limit", &LogsQuery::limit, net::Presence::Optional)};
//     }
//   };
//
// A Required member that is absent is refused ("missing field `x`"); an Optional one
// keeps the value the struct was initialised with. std::optional members are Optional
// by default.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tesmari::net {

enum class Presence { Required, Optional };

template <typename Record, typename T>
struct Field {
  std::string_view name;
  T Record::*member;
  Presence presence;
};

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// A member of type std::optional<...> is Optional unless said otherwise.
template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member,
                                 Presence presence = kIsOptional<T> ? Presence::Optional
                                                                    : Presence::Required) {
  return Field<Record, T>{name, member, presence};
}

struct FieldShape {
  std::string_view name;
  Presence presence;
};

template <typename Record>
concept DescribedRecord = requires {
  Record::fields();
};

template <DescribedRecord Record>
constexpr auto field_shapes() {
  return std::apply(
      [](const auto&... f) {
        return std::array<FieldShape, sizeof...(f)>{FieldShape{f.name, f.presence}...};
      },
      Record::fields());
}

// The first Required field, in declaration order, that was not seen.
inline std::optional<std::string_view> first_missing_field(std::span<const FieldShape> fields,
                                                           const std::vector<bool>& seen) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required) return fields[i].name;
  }
  return std::nullopt;
}

// Calls `visit(member)` with the member of `record` that field number `index` names and
// returns its result.
template <DescribedRecord Record, typename Result, typename Visit>
Result visit_field(Record& record, std::size_t index, Visit&& visit) {
  Result result{};
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((i++ == index ? (void)(result = visit(record.*(f.member))) : (void)0), ...);
      },
      Record::fields());
  return result;
}

}  // namespace tesmari::net
