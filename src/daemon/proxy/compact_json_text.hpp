#pragma once
// The compact text that serialize_body writes for a value, written straight from the
// value's checked JSON text (json_text) without building a document: a large body that a
// rewrite changes in one member is written out in one pass.

#include <string>
#include <string_view>

namespace tesmari::daemon::proxy {

// Appends the text serialize_body writes for the document that `value` (a value of a
// text check_body_json accepted) parses to: no white space, object members in ascending
// key order (of equal keys the last), strings escaped as it escapes them, numbers as
// they parse.
void append_compact(std::string& out, std::string_view value);

// Appends `text` as serialize_body writes a string (or a key), quotes included.
void append_compact_string(std::string& out, std::string_view text);

}  // namespace tesmari::daemon::proxy
