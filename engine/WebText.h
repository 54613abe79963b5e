#pragma once
// The status page's texts in their contexts. Every text from the configuration (names,
// host names, addresses) is first made one plain line with EscapeControls, as --status
// shows it (control bytes, direction overrides and bytes that are no UTF-8 become
// visible escapes), then escaped for where it goes: HTML text and attribute values
// (SVG too), JSON strings, and URL paths and queries.
#include <string>
#include <string_view>

namespace hw {

// & < > " ' as character references: safe in element text and in quoted attributes.
std::string HtmlEscape(std::string_view text);
// The inside of a JSON string: " and \ escaped, control bytes, < > & ' and the line and
// paragraph separators as \uXXXX (so that the answer is inert wherever it lands).
std::string JsonEscape(std::string_view text);
// Every byte but the unreserved ones (letters, digits, - . _ ~) as %XX: a path segment
// or a query value.
std::string PercentEncode(std::string_view text);
// %XX decoded (a bad escape stays as it is); with plusIsSpace, + is a blank (a query).
std::string PercentDecode(std::string_view text, bool plusIsSpace);
// The decoded value of key in a query ("a=1&b=2"), or "" when it is not there.
std::string QueryValue(std::string_view query, std::string_view key);

}  // namespace hw
