// What the export writes into a field's metadata and the import reads back. Not installed.
#pragma once

#include <string_view>

namespace dbms::detail {

// The metadata keys under which a field carries its column's type text and width (decimal).
inline constexpr std::string_view kArrowTypeKey = "dbms.type";
inline constexpr std::string_view kArrowWidthKey = "dbms.width";

}  // namespace dbms::detail
